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

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: asset://localhost data: blob: https:; font-src 'self' data:; "
    "connect-src 'self'; object-src 'none'";

GeneratedContext build_generated_context();

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. A thread
// that cannot be created is fatal; a failing construction ends the process with code 101.
GeneratedContext build_generated_context_on_own_thread();

}  // namespace tamsorel::shell
