#pragma once
// The fixed description of the program that start-up builds once: package information, the one
// window, the page's security policy and the table of embedded interface files.

#include "main_window.h"

#include <string>
#include <vector>

namespace tamsorel::shell {

struct GeneratedContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string package_name;
    WindowConfig window;
    // The policy the page carries in its <meta http-equiv="Content-Security-Policy">.
    std::string content_security_policy;
    // Paths ("/index.html", "/assets/...") of the embedded interface files, sorted.
    std::vector<std::string> embedded_files;
};

// The release policy; a development build adds its server's WebSocket origin (hot reloading)
// to connect-src. The interface's page carries the same text (ui/index.html, and the
// development server's rewrite of it in ui/vite.config.ts).
#define TAMSOREL_CSP_HEAD                                                                   \
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "            \
    "img-src 'self' asset: asset://localhost data: blob: https:; font-src 'self' data:; " \
    "connect-src 'self'"
#ifdef TAMSOREL_DEV_SERVER_WEBSOCKET
inline constexpr const char* kContentSecurityPolicy =
    TAMSOREL_CSP_HEAD " " TAMSOREL_DEV_SERVER_WEBSOCKET "; object-src 'none'";
#else
inline constexpr const char* kContentSecurityPolicy = TAMSOREL_CSP_HEAD "; object-src 'none'";
#endif
#undef TAMSOREL_CSP_HEAD

GeneratedContext build_generated_context();

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. A thread
// that cannot be created is fatal; a failing construction ends the process with code 101.
GeneratedContext build_generated_context_on_own_thread();

}  // namespace tamsorel::shell
