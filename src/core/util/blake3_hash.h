#pragma once
// BLAKE3 content hashes, written as 64 lower-case hexadecimal characters.

#include "error/result.h"
#include "util/file_io.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tamsorel {

// Size of each read when a file is streamed through the hasher.
inline constexpr std::size_t kHashReadSize = 8192;

// The digest of a byte buffer.
std::string blake3_hex(std::string_view bytes);

// A digest fed piece by piece.
class Blake3Hasher {
public:
    Blake3Hasher();
    ~Blake3Hasher();
    Blake3Hasher(const Blake3Hasher&) = delete;
    Blake3Hasher& operator=(const Blake3Hasher&) = delete;
    void update(const void* data, std::size_t size);
    std::string hex();  // of everything fed so far

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of a whole file, streamed in reads of kHashReadSize bytes (an interrupted read is
// repeated). The file is opened by open_regular_file with `links`: anything but a regular file
// (FIFO, socket, device, folder, and a link when refused) is refused without blocking.
// Errors: AppError::Io (the C-locale OS text, or "通常のファイルではありません").
Result<std::string> blake3_file_hex(const std::filesystem::path& path, Links links = Links::Follow);

// The digest of what an open regular file holds from offset 0 to its end, read in pieces of
// `read_size` bytes (an interrupted read is repeated). The holes of a sparse file are hashed as
// the zeros they read as, without reading them. Errors: AppError::Io with the OS text.
Result<std::string> blake3_fd_hex(int fd, std::size_t read_size);

// The same digest with the number of bytes it covers (the file's length as it was read, which
// differs from its status when it changed meanwhile).
struct FdDigest {
    std::string hex;
    uint64_t bytes = 0;
};
Result<FdDigest> blake3_fd_digest(int fd, std::size_t read_size);

}  // namespace tamsorel
