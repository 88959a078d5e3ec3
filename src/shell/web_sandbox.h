#pragma once
// The web engine's renderer sandbox refuses to start as root ("Running as root without
// --no-sandbox is not supported") and the window then stays black. Run as root, as in
// containers, the program turns the sandbox off before Qt starts its web engine, unless the user
// has already chosen with the engine's own variable.

#include <string>

namespace tamsorel::shell {

inline constexpr const char* kDisableSandboxVariable = "QTWEBENGINE_DISABLE_SANDBOX";

// Whether the sandbox must be turned off: run as root, and the variable unset or empty (an empty
// value is no choice; any other value is the user's and is kept).
bool web_sandbox_must_be_disabled(bool running_as_root, const char* variable_value);

// Turns the sandbox off when it must be, for this process and the engine's processes it starts.
// Returns the notice to show the user, empty when nothing was changed. Call before QApplication.
std::string disable_web_sandbox_when_root();

}  // namespace tamsorel::shell
