#pragma once
// PLACEHOLDER until the library store lands: the open library. The store replaces this file
// with the real record (root, db, lock, format_version), keeping the name and namespace.

#include <cstdint>
#include <filesystem>

namespace tamsorel {

struct Library {
    std::filesystem::path root;
    int64_t format_version = 1;
};

}  // namespace tamsorel
