/*
 * Answers GET requests on the app host by opening the file that the request path resolves to and
 * replying with its contents and media type; other hosts and unopenable files fail as not found,
 * other methods as denied.
 */
#include "app_scheme_handler.h"

#include "media_types.h"
#include "schemes.h"

#include <QFile>
#include <QWebEngineUrlRequestJob>

namespace tamsorel::shell {

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kAppHost)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString resource = resolve_app_resource(url.path(QUrl::FullyEncoded));
    auto* file = new QFile(resource);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job reads from the file after this method returns, so the file is deleted only once the
    // job itself is destroyed.
    connect(job, &QObject::destroyed, file, &QObject::deleteLater);
    job->reply(app_media_type(resource), file);
}

}  // namespace tamsorel::shell
