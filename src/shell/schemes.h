#pragma once
// The two URL schemes of the window: the app scheme serving the built interface, and the asset
// scheme serving the user's files inside the admitted scope.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace tamsorel::shell {

inline constexpr const char* kAppScheme = "tamsorel";
inline constexpr const char* kAppHost = "app";
inline constexpr const char* kAssetScheme = "asset";
inline constexpr const char* kAssetHost = "localhost";
// Where the built interface lives among the program's resources.
inline constexpr const char* kUiResourceRoot = ":/ui";

// A development build loads the page from the interface's development server instead of the
// embedded files; that server's origin is then the program's own.
#ifdef TAMSOREL_DEV_SERVER_ORIGIN
inline constexpr bool kDevServer = true;
inline constexpr const char* kAppOrigin = TAMSOREL_DEV_SERVER_ORIGIN;
#else
inline constexpr bool kDevServer = false;
inline constexpr const char* kAppOrigin = "tamsorel://app";
#endif

// Registers both schemes with the web engine; must run before the QApplication is created.
void register_url_schemes();

// The page's address: the app scheme's root, or the development server's in a development build.
QUrl app_start_url();

// Whether `url` belongs to the program's own origin (kAppOrigin).
bool is_app_url(const QUrl& url);

// Whether the opener may hand `url` to the default program: mailto, tel, http and https only.
bool is_openable_url(const QUrl& url);

// The resource file that answers an app-scheme request path, following the single-page rules:
// the path itself, then with ".html", then with "/index.html", then the page.
QString resolve_app_resource(const QString& url_path);

}  // namespace tamsorel::shell
