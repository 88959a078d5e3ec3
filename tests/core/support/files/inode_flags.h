#pragma once
// Inode flags as chattr sets them (immutable, append-only), for tests of what a file system
// refuses to remove. Setting them takes root (CAP_LINUX_IMMUTABLE) and a file system that keeps
// them (ext4, tmpfs, btrfs, xfs do).

#include <filesystem>
#include <string>
#include <vector>

namespace tamsorel::testing {

// Flags set for one test and cleared when it ends, newest first, so that its temporary folders
// can be removed whatever the test did.
class ScopedInodeFlags {
public:
    ScopedInodeFlags() = default;
    ~ScopedInodeFlags() { clear(); }
    ScopedInodeFlags(const ScopedInodeFlags&) = delete;
    ScopedInodeFlags& operator=(const ScopedInodeFlags&) = delete;

    // Adds `flag` (FS_IMMUTABLE_FL, FS_APPEND_FL) to the file or folder at `path`: an empty text,
    // or why this process or file system cannot (the test then skips).
    std::string set(const std::filesystem::path& path, int flag);
    // Takes every flag set here off again.
    void clear();

private:
    struct Set {
        std::filesystem::path path;
        int flag;
    };
    std::vector<Set> set_;
};

// Takes the immutable and append-only flags off everything beneath `dir` (and `dir` itself),
// wherever a test's files were moved meanwhile.
void clear_inode_flags_below(const std::filesystem::path& dir);

}  // namespace tamsorel::testing
