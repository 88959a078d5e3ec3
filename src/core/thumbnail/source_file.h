#pragma once
// The stored file a thumbnail is made from, open for reading. Only regular files are read, so a
// FIFO or a device in a library folder can never block a thumbnail task, and a link at the
// file's name is not followed. Its bytes are read through PictureBytes alone.

#include "metadata/picture_bytes.h"
#include "thumbnail/decoded_image.h"
#include "util/unique_fd.h"

#include <filesystem>
#include <string>

namespace tamsorel {

// An open regular file and the reader of its bytes (its size as it was when it was opened).
class SourcePicture {
public:
    const PictureBytes& bytes() const { return bytes_; }

private:
    friend Result<SourcePicture> source_picture_of(UniqueFd fd);
    SourcePicture(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), bytes_(PictureBytes::in_file(fd_.get(), size)) {}
    UniqueFd fd_;
    PictureBytes bytes_;
};

// Opens a regular file for reading; the error is the OS's text (or a refusal of a path with
// NUL or of an entry that is not a regular file).
Result<SourcePicture> open_source_picture(const std::filesystem::path& path);
// The picture of a file already open (taken over); refused unless it is a regular file.
Result<SourcePicture> source_picture_of(UniqueFd fd);

// The same picture with its size as it is now, for a reader that looks at it again later (a
// file in memory stays as it was).
PictureBytes current_bytes(const PictureBytes& picture);

// The lower-cased (ASCII) text after the last "." of the path's final component; empty when
// the name has no dot, its only dot is its first character, or it is "..".
std::string source_extension(const std::filesystem::path& path);

}  // namespace tamsorel
