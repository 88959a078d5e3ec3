#pragma once
// The web engine side of the window: the persistent profile with both schemes, the page's
// settings, and the host script injected into every load of the page.

#include "asset_scope.h"

#include <filesystem>

class QObject;
class QWebEnginePage;
class QWebEngineProfile;

namespace tamsorel::shell {

// The per-user data folder of the program ($XDG_DATA_HOME or ~/.local/share, then the identifier).
std::filesystem::path default_data_dir();

// A named profile whose storage (local storage included) survives restarts, under `data_dir`.
// Downloads are refused.
QWebEngineProfile* create_profile(const std::filesystem::path& data_dir, AssetScope& scope, QObject* parent);

// Settings, permission refusals and the host script (qwebchannel.js and window.tamsorelHost).
void configure_page(QWebEnginePage* page, bool test_hooks);

}  // namespace tamsorel::shell
