/*
 * Makes a fresh, uniquely named folder under the system temporary folder on construction, and
 * removes it with everything inside on destruction, ignoring errors.
 */
#include "temp_dir.h"

#include <atomic>
#include <random>
#include <string>

namespace tamsorel::testing {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        // A name that is already taken just fails creation, and the next try differs by the
        // counter.
        auto candidate = base / ("tamsorel-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tamsorel::testing
