#include "asset_scheme_handler.h"

#include "media_types.h"
#include "schemes.h"

#include "library/stored_files.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QWebEngineUrlRequestJob>

namespace tamsorel::shell {

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kAssetHost) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The query (a cache-busting "?v=N") and the fragment play no part.
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toUtf8();
    const auto found = scope_.resolve(std::string_view(encoded.constData(), size_t(encoded.size())));
    if (found.decision == AssetScope::Decision::NotFound) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (found.decision != AssetScope::Decision::Allowed) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The resolved file has no link on its way: it is opened so, from the top, that a link put
    // on that way since (an item folder replaced between the check and here) is refused.
    UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    UniqueFd fd = open_beneath(top.get(), found.file.relative_path().native(), O_RDONLY | O_NONBLOCK);
    struct stat st {};
    auto* file = new QFile(QString::fromStdString(found.file.string()));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !file->open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        delete file;
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    (void)fd.release();  // the QFile closes it
    connect(job, &QObject::destroyed, file, &QObject::deleteLater);
    job->reply(asset_media_type(QString::fromStdString(found.file.string())), file);
}

}  // namespace tamsorel::shell
