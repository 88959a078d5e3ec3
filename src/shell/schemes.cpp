/*
 * Registers the app and asset schemes with the web engine. It also decides which URLs belong to
 * the program's origin, which links may leave the program, and which embedded file answers an
 * app-scheme path.
 */
#include "schemes.h"

#include "app/logging.h"

#include <QFileInfo>
#include <QWebEngineUrlScheme>

namespace tamsorel::shell {

void register_url_schemes() {
    QWebEngineUrlScheme app(kAppScheme);
    app.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    app.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                 QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(app);

    QWebEngineUrlScheme asset(kAssetScheme);
    asset.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    asset.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(asset);
}

QUrl app_start_url() { return QUrl(QString::fromLatin1(kAppOrigin) + u'/'); }

bool is_app_url(const QUrl& url) {
    if constexpr (kDevServer) {
        // Scheme, host and port, with the scheme's default port filled in on both sides.
        static const QUrl origin(QString::fromLatin1(kAppOrigin));
        const auto port = [](const QUrl& u) { return u.port(u.scheme() == u"https" ? 443 : 80); };
        return url.scheme() == origin.scheme() && url.host() == origin.host() && port(url) == port(origin);
    }
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

bool is_openable_url(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"tel";
}

QString resolve_app_resource(const QString& url_path) {
    // Decoding first lets the ".." check catch encoded segments such as %2E%2E.
    QString path = QUrl::fromPercentEncoding(url_path.toUtf8());
    if (path.endsWith(u'/')) path.chop(1);
    if (path.startsWith(u'/')) path.remove(0, 1);
    if (path.isEmpty()) path = QStringLiteral("index.html");
    // Resource paths never climb out of the interface's folder.
    if (path.split(u'/').contains(QStringLiteral(".."))) path = QStringLiteral("index.html");
    const QString root = QString::fromLatin1(kUiResourceRoot) + u'/';
    const auto is_file = [](const QString& p) { return QFileInfo(p).isFile(); };
    if (is_file(root + path)) return root + path;
    // For "/library/", the path becomes "library" and the lookups are :/ui/library, then
    // library.html, then library/index.html, ending with index.html so client-side routes still
    // load the page.
    for (const QString& candidate : {path + QStringLiteral(".html"), path + QStringLiteral("/index.html")}) {
        if (is_file(root + candidate)) {
            log::get(log::kTargetApp)->debug("app scheme: {} answered with {}", path.toStdString(), candidate.toStdString());
            return root + candidate;
        }
    }
    log::get(log::kTargetApp)->debug("app scheme: {} answered with the page", path.toStdString());
    return root + QStringLiteral("index.html");
}

}  // namespace tamsorel::shell
