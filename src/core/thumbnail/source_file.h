#pragma once
// Reading the stored file that a thumbnail is made from. Only regular files are read, so a
// FIFO or a device in a library folder can never block a thumbnail task, and a link at the
// file's name is not followed.

#include "thumbnail/decoded_image.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace tamsorel {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for reading; the error is the OS's text (or a refusal of a path with
// NUL or of an entry that is not a regular file).
Result<UniqueFile> open_source_file(const std::filesystem::path& path);

// Reads up to `size` bytes at `offset` of an open file into `buf` (picture_bytes.h), going on
// after interruptions; the count read, fewer at the file's end or on an error.
size_t read_at(int fd, uint64_t offset, void* buf, size_t size);

// The lower-cased (ASCII) text after the last "." of the path's final component; empty when
// the name has no dot, its only dot is its first character, or it is "..".
std::string source_extension(const std::filesystem::path& path);

}  // namespace tamsorel
