#include "util/file_flags.h"

#include "util/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tamsorel {
namespace {

// FS_IOC_GETFLAGS on the entry opened only to ask: a regular file or a folder, never through a
// link. Nothing set when it cannot be opened or asked.
RemovalFlags flags_by_ioctl(int folder_fd, const std::string& name, mode_t mode) {
    if (!S_ISREG(mode) && !S_ISDIR(mode)) return {};
    const int kind = S_ISDIR(mode) ? O_DIRECTORY : 0;
    UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | kind));
    if (fd.get() < 0) return {};
    // The kernel writes an int, whatever the macro's declared type says.
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return {};
    return {(flags & FS_IMMUTABLE_FL) != 0, (flags & FS_APPEND_FL) != 0};
}

}  // namespace

RemovalFlags removal_flags(int folder_fd, const std::string& name) {
    struct statx stx {};
    if (::statx(folder_fd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0) return {};
    constexpr uint64_t kBoth = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if ((stx.stx_attributes_mask & kBoth) == kBoth) {
        return {(stx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0, (stx.stx_attributes & STATX_ATTR_APPEND) != 0};
    }
    return flags_by_ioctl(folder_fd, name, stx.stx_mode);
}

bool may_remove_others_entries() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

}  // namespace tamsorel
