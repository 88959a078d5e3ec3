/*
 * Sets and clears chattr-style inode flags through the FS_IOC_GETFLAGS and FS_IOC_SETFLAGS ioctls.
 * change_flag reads the current flags, ORs in or masks out the given bits, writes them back, and
 * returns 0 or the errno. ScopedInodeFlags records each flag it set, so clear can undo them in
 * reverse order. clear_inode_flags_below removes both flags from a whole tree, whatever set them.
 */
#include "inode_flags.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tamsorel::testing {
namespace {

// Adds or takes off `flag` as chattr does: 0 or the errno value.
int change_flag(const std::filesystem::path& path, int flag, bool on) {
    // With O_NOFOLLOW, a symlink at `path` fails with an errno instead of the flag landing on its
    // target.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = 0;
    int err = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        err = errno;
    } else {
        // Only the given bits change: clearing FS_IMMUTABLE_FL leaves an append-only bit in place.
        flags = on ? flags | flag : flags & ~flag;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) err = errno;
    }
    ::close(fd);
    return err;
}

}  // namespace

std::string ScopedInodeFlags::set(const std::filesystem::path& path, int flag) {
    if (int err = change_flag(path, flag, true)) {
        return "the file system or this process cannot set inode flags (chattr needs root and e.g. ext4): " +
               std::string(std::strerror(err));
    }
    // Recorded only on success, so clear never tries to undo a flag that was not set.
    set_.push_back({path, flag});
    return {};
}

void ScopedInodeFlags::clear() {
    // Newest first. A flag that cannot be cleared is reported as a test failure, and the loop goes
    // on with the rest.
    for (auto it = set_.rbegin(); it != set_.rend(); ++it) {
        EXPECT_EQ(change_flag(it->path, it->flag, false), 0) << it->path;
    }
    set_.clear();
}

void clear_inode_flags_below(const std::filesystem::path& dir) {
    // A flagged folder cannot be changed, but its flags can: the folder itself first, then what
    // it holds.
    (void)change_flag(dir, FS_IMMUTABLE_FL | FS_APPEND_FL, false);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        // Errors end the walk quietly through ec instead of throwing. Symlinks are skipped, since
        // the O_NOFOLLOW open would refuse them anyway.
        if (it->is_symlink(ec)) continue;
        (void)change_flag(it->path(), FS_IMMUTABLE_FL | FS_APPEND_FL, false);
    }
}

}  // namespace tamsorel::testing
