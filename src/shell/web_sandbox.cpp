/*
 * Uses the effective user id and the sandbox variable to decide whether to set that variable to 1,
 * and returns the notice to show when it does.
 */
#include "web_sandbox.h"

#include "util/concat.h"

#include <cstdlib>
#include <unistd.h>

namespace tamsorel::shell {

bool web_sandbox_must_be_disabled(bool running_as_root, const char* variable_value) {
    // A null value and an empty value both count as unset.
    return running_as_root && (variable_value == nullptr || *variable_value == '\0');
}

std::string disable_web_sandbox_when_root() {
    if (!web_sandbox_must_be_disabled(::geteuid() == 0, std::getenv(kDisableSandboxVariable))) return {};
    ::setenv(kDisableSandboxVariable, "1", 1);
    return concat("root として実行されているため、Web 表示のサンドボックスを無効にして起動します (",
                  kDisableSandboxVariable,
                  "=1)。サンドボックスを有効にするには、root 以外のユーザーで起動してください。");
}

}  // namespace tamsorel::shell
