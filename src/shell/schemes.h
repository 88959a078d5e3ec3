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

// Registers both schemes with the web engine; must run before the QApplication is created.
void register_url_schemes();

// The page's address.
QUrl app_start_url();

// Whether `url` belongs to the program's own origin.
bool is_app_url(const QUrl& url);

// Whether the opener may hand `url` to the default program: mailto, tel, http and https only.
bool is_openable_url(const QUrl& url);

// The resource file that answers an app-scheme request path, following the single-page rules:
// the path itself, then with ".html", then with "/index.html", then the page.
QString resolve_app_resource(const QString& url_path);

}  // namespace tamsorel::shell
