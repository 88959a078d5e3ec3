#pragma once
// The flags a file system keeps on an inode beside its permission bits that stop its removal:
// an immutable entry can be neither removed nor renamed, and an append-only one neither; a
// folder with either flag lets nothing inside it be removed. Root is stopped by them as well.

#include <string>

namespace tamsorel {

struct RemovalFlags {
    bool immutable = false;
    bool append_only = false;
    bool any() const { return immutable || append_only; }
};

// The flags of the entry `name` of the folder `folder_fd`, a link not followed: from statx's
// attributes, or, where the file system does not report them there, FS_IOC_GETFLAGS on the
// regular file or folder opened for that (without blocking; a link, FIFO or device is never
// opened). None set when the file system keeps none or they cannot be read.
RemovalFlags removal_flags(int folder_fd, const std::string& name);

// Whether this process may remove entries of a sticky folder that neither it nor they belong to
// (CAP_FOWNER).
bool may_remove_others_entries();

}  // namespace tamsorel
