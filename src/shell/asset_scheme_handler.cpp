#include "asset_scheme_handler.h"

#include "media_types.h"
#include "schemes.h"

#include <QFile>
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
    auto* file = new QFile(QString::fromStdString(found.file.string()));
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    connect(job, &QObject::destroyed, file, &QObject::deleteLater);
    job->reply(asset_media_type(file->fileName()), file);
}

}  // namespace tamsorel::shell
