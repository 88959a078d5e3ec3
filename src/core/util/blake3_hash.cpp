/*
 * Computes BLAKE3 digests as lower-case hex for a buffer, for data fed piece by piece, and for an
 * open or named file. blake3_fd_digest walks the data stretches of a file that may have holes: it
 * hashes each hole as zeros through update_zeros and each stretch through update_range. It then
 * reads whatever remains up to the file's real end. blake3_fd_hex and blake3_file_hex build on it,
 * and finish turns a hasher's state into the hex text.
 */
#include "util/blake3_hash.h"

#include "util/file_io.h"

#include <blake3.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel {

namespace {

std::string to_hex(const uint8_t* digest, std::size_t len) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (std::size_t i = 0; i < len; ++i) {
        // The high nibble comes first, so the byte 0xA5 becomes "a5".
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

// Feeds `n` zero bytes.
void update_zeros(blake3_hasher& h, uint64_t n) {
    static const uint8_t zeros[64 * 1024] = {};
    while (n > 0) {
        // Zeros are fed in pieces of at most 64 KiB: 150000 zeros go in as 65536, 65536 and 18928.
        const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(n, sizeof zeros));
        blake3_hasher_update(&h, zeros, piece);
        n -= piece;
    }
}

// Reads [from, to) (or up to the end of the file, if it is shorter now) into the hasher; the
// offset reached.
Result<uint64_t> update_range(blake3_hasher& h, int fd, uint64_t from, uint64_t to, uint8_t* buf,
                              std::size_t read_size) {
    while (from < to) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(read_size, to - from));
        // pread takes its own offset, so the descriptor's offset is neither used nor moved.
        const ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(from));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io_errno(errno);
        }
        // End of file came before `to`: the loop stops, and the smaller offset returned tells the
        // caller the file is shorter.
        if (n == 0) break;
        blake3_hasher_update(&h, buf, static_cast<std::size_t>(n));
        from += static_cast<uint64_t>(n);
    }
    return from;
}

}  // namespace

Result<FdDigest> blake3_fd_digest(int fd, std::size_t read_size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AppError::io_errno(errno);
    blake3_hasher h;
    blake3_hasher_init(&h);
    auto buf = std::make_unique<uint8_t[]>(read_size);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t pos = 0;
    // A file whose file system cannot say where its data lies goes straight through too.
    const bool sparse = may_have_holes(st);
    while (sparse && pos < size) {
        const DataStretch data = next_data_stretch(fd, static_cast<off_t>(pos));
        if (data.found == DataStretch::Found::HoleToEnd) {
            update_zeros(h, size - pos);
            pos = size;
            break;
        }
        // The file system cannot say where the data lies; the read below starts at `pos` and reads
        // the rest straight through, holes included.
        if (data.found == DataStretch::Found::Unknown) break;
        const auto begin = static_cast<uint64_t>(data.begin), end = static_cast<uint64_t>(data.end);
        // The gap before this data is a hole, hashed as the zeros it reads as.
        update_zeros(h, begin - pos);
        TAM_ASSIGN(uint64_t reached, update_range(h, fd, begin, end, buf.get(), read_size));
        pos = reached;
        if (reached < end) return FdDigest{finish(h), pos};  // the file got shorter
    }
    // The rest (all of a plain file), read to its real end, which may have moved since fstat.
    TAM_ASSIGN(pos, update_range(h, fd, pos, UINT64_MAX, buf.get(), read_size));
    return FdDigest{finish(h), pos};
}

Result<std::string> blake3_fd_hex(int fd, std::size_t read_size) {
    TAM_ASSIGN(FdDigest digest, blake3_fd_digest(fd, read_size));
    return std::move(digest.hex);
}

// Keeps blake3's hasher type out of the header.
struct Blake3Hasher::State {
    blake3_hasher h;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->h); }
Blake3Hasher::~Blake3Hasher() = default;
void Blake3Hasher::update(const void* data, std::size_t size) { blake3_hasher_update(&state_->h, data, size); }
std::string Blake3Hasher::hex() { return finish(state_->h); }

std::string blake3_hex(std::string_view bytes) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, bytes.data(), bytes.size());
    return finish(h);
}

Result<std::string> blake3_file_hex(const std::filesystem::path& path, Links links) {
    TAM_ASSIGN(UniqueFd file, open_regular_file(path, links));
    return blake3_fd_hex(file.get(), kHashReadSize);
}

}  // namespace tamsorel
