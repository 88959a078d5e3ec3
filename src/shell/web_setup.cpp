/*
 * Builds the web engine side of the window. It derives the program's data folder and creates a
 * named profile holding both scheme handlers, with downloads cancelled. configure_page then sets
 * each page's settings, denies every feature permission and injects the host script at document
 * creation.
 */
#include "web_setup.h"

#include "app/host.h"
#include "app/logging.h"
#include "app_scheme_handler.h"
#include "asset_scheme_handler.h"
#include "schemes.h"

#include <QFile>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <cstdlib>

namespace tamsorel::shell {

std::filesystem::path default_data_dir() {
    std::filesystem::path base;
    // XDG_DATA_HOME counts only when it is an absolute path. Otherwise the base is
    // HOME/.local/share, or /tmp/.local/share when HOME is unset or empty.
    if (const char* v = std::getenv("XDG_DATA_HOME"); v && *v == '/') {
        base = v;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/tmp") / ".local/share";
    }
    return base / std::string(kAppIdentifier);
}

QWebEngineProfile* create_profile(const std::filesystem::path& data_dir, AssetScope& scope, QObject* parent) {
    // A named profile keeps its storage on disk, unlike an off-the-record one.
    auto* profile = new QWebEngineProfile(QStringLiteral("tamsorel"), parent);
    profile->setPersistentStoragePath(QString::fromStdString((data_dir / "webengine").string()));
    profile->setCachePath(QString::fromStdString((data_dir / "webengine-cache").string()));
    profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile));
    profile->installUrlSchemeHandler(kAssetScheme, new AssetSchemeHandler(scope, profile));
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    return profile;
}

namespace {

QString read_resource(const QString& path) {
    QFile f(path);
    // A missing resource is logged and read as empty, so the script is built without that part.
    if (!f.open(QIODevice::ReadOnly)) {
        log::error(log::kTargetApp, "missing resource {}", path.toStdString());
        return {};
    }
    return QString::fromUtf8(f.readAll());
}

}  // namespace

void configure_page(QWebEnginePage* page, bool test_hooks) {
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadImages, true);

    // Camera, location, notifications and the like: the interface asks for none of them.
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                         // Every feature request is denied, whatever the origin.
                         page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                     });

    // qwebchannel.js precedes bridge.js in one script. bridge.js runs inside a function whose two
    // parameters receive the test-hooks flag and the app origin, as a quoted string.
    const QString source = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                           QStringLiteral("\n;(function (__tamsorelTestHooks, __tamsorelAppOrigin) {\n") +
                           read_resource(QStringLiteral(":/shell/bridge.js")) +
                           QStringLiteral("\n})(%1, \"%2\");\n")
                               .arg(test_hooks ? QStringLiteral("true") : QStringLiteral("false"),
                                    QString::fromLatin1(kAppOrigin));
    QWebEngineScript script;
    script.setName(QStringLiteral("tamsorel-host"));
    // Injected at document creation, in the main world and the top frame only, so it runs before
    // the page's own scripts on every load.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    page->scripts().insert(script);
}

}  // namespace tamsorel::shell
