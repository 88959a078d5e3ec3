#include "util/blake3_hash.h"

#include "util/file_io.h"

#include <blake3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel {

namespace {

std::string to_hex(const uint8_t* digest, std::size_t len) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (std::size_t i = 0; i < len; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return out;
}

std::string finish(blake3_hasher& h) {
    uint8_t digest[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, digest, BLAKE3_OUT_LEN);
    return to_hex(digest, BLAKE3_OUT_LEN);
}

}  // namespace

std::string blake3_hex(std::string_view bytes) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, bytes.data(), bytes.size());
    return finish(h);
}

Result<std::string> blake3_file_hex(const std::filesystem::path& path, Links links) {
    TAM_ASSIGN(UniqueFd file, open_regular_file(path, links));
    const int fd = file.get();
    blake3_hasher h;
    blake3_hasher_init(&h);
    char buf[kHashReadSize];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io_errno(errno);
        }
        if (n == 0) break;
        blake3_hasher_update(&h, buf, static_cast<std::size_t>(n));
    }
    return finish(h);
}

}  // namespace tamsorel
