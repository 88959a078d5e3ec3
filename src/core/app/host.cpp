/*
 * Builds the default config, state and log folders from the XDG variables, each joined with
 * kAppIdentifier.
 */
#include "app/host.h"

#include <cstdlib>

namespace tamsorel {
namespace {

std::filesystem::path xdg_dir(const char* var, const char* fallback_under_home) {
    // Only an absolute value (one starting with a slash) is used; otherwise HOME, or /tmp when
    // HOME is unset or empty, plus the fallback, e.g. HOME=/h gives /h/.config.
    if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v);
    const char* home = std::getenv("HOME");
    std::filesystem::path base = (home && *home) ? std::filesystem::path(home) : std::filesystem::path("/tmp");
    return base / fallback_under_home;
}

}  // namespace

std::filesystem::path default_config_dir() {
    return xdg_dir("XDG_CONFIG_HOME", ".config") / std::string(kAppIdentifier);
}

std::filesystem::path default_state_dir() {
    return xdg_dir("XDG_STATE_HOME", ".local/state") / std::string(kAppIdentifier);
}

std::filesystem::path default_log_dir() { return default_state_dir() / "logs"; }

}  // namespace tamsorel
