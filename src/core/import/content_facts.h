#pragma once
// What the import reads from a file's content: its hash, the facts of an image, the text of a
// text file. Each is a pure function of the bytes, so it may be read ahead of the file's turn
// (while the file before it is copied and recorded), from the bytes already read.

#include "error/result.h"
#include "import/file_facts.h"
#include "repository/item.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamsorel::import {

// Size of each read when a file is streamed through the hasher.
inline constexpr std::size_t kHashBufferSize = 64 * 1024;

struct HashedFile {
    FileIdentity identity;
    std::string hash;  // BLAKE3, 64 lower-case hexadecimal characters
};

// Hashes a regular file (links followed) in fixed reads; an interrupted read is repeated.
// A path holding NUL, a FIFO, socket, device or folder is refused without blocking (Io).
Result<HashedFile> hash_file(const std::filesystem::path& path);

struct ImageFacts {
    std::optional<int64_t> width, height;  // as displayed: swapped for orientations 5 to 8
    std::optional<double> latitude, longitude;
    std::optional<int64_t> capture_time;   // EXIF capture time, only when above 0
};

// Orientation, header dimensions, GPS position and capture time of an image; whatever cannot
// be read is absent. From its whole content already in memory, or from an open regular file of
// `size` bytes read by offset (the descriptor's position is not used): either way only the
// header and the EXIF block are read (one EXIF parse for the three fields).
ImageFacts image_facts_from_bytes(const uint8_t* data, std::size_t size, std::string_view ext);
ImageFacts image_facts_from_fd(int fd, uint64_t size, std::string_view ext);

// Text files above this size are imported without a body (empty excerpt, nothing indexed).
inline constexpr std::size_t kMaxTextBodyBytes = 64u * 1024 * 1024;

// The text of a text file from its whole content already read: empty when it is not UTF-8 or is
// too large.
std::string text_body_from_bytes(std::string_view content);

}  // namespace tamsorel::import
