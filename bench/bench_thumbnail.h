#pragma once
// One thumbnail made as the program makes it, between two files named by path: each is reached
// beneath the folder that holds it (that folder taken as named), as a library's stored file is.

#include "thumbnail/thumbnail.h"

#include <filesystem>

namespace tamsorel::bench {

inline Status thumbnail_between(const std::filesystem::path& source_path, const std::filesystem::path& target_path) {
    // A bare file name has no folder to open it in.
    const auto source = std::filesystem::absolute(source_path), target = std::filesystem::absolute(target_path);
    return make_thumbnail({source.parent_path(), source.filename().string()},
                          {target.parent_path(), target.filename().string()});
}

}  // namespace tamsorel::bench
