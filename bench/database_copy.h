// A copy of a library's database file for a benchmark that changes it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tamsorel::bench {

// Copies the library's database file alone (the library is closed, so it is whole) into
// `folder` as `name`, on the disk before it is used: a gigabyte still being written back would
// slow whatever writes next.
inline std::filesystem::path copy_database(const std::filesystem::path& library, const std::filesystem::path& folder,
                                           const char* name) {
    const std::filesystem::path to = folder / name;
    std::filesystem::copy_file(library / "tamsorel.db", to, std::filesystem::copy_options::overwrite_existing);
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        std::perror("fsync of the copy");
        std::exit(1);
    }
    ::close(fd);
    return to;
}

}  // namespace tamsorel::bench
