#include "import/source_file.h"

#include "import/file_names.h"
#include "metadata/text_files.h"
#include "util/blake3_hash.h"
#include "util/file_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel::import {
namespace {

// Size of each read when a file is streamed through the hasher.
constexpr std::size_t kStreamReadSize = 256 * 1024;

enum class WholeRead { Done, Changed, Failed };

// Each read of a file held whole is hashed at once, while its bytes are still in the cache.
constexpr std::size_t kHeldReadSize = 256 * 1024;

// Reads the file's `size` bytes into `out` (room for size + 1) and hashes them. A regular file
// gives fewer bytes than asked only at its end, so the read that reaches `size` ends it. Changed
// when the file holds more than `size` bytes now; the bytes read are then given up and the file
// is streamed instead.
WholeRead read_whole(int fd, uint8_t* out, std::size_t size, std::size_t& got, Blake3Hasher& hasher, int& error) {
    got = 0;
    for (;;) {
        const std::size_t want = std::min(kHeldReadSize, size + 1 - got);
        const ssize_t n = ::read(fd, out + got, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return WholeRead::Failed;
        }
        if (n == 0) return WholeRead::Done;
        hasher.update(out + got, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
        if (got > size) return WholeRead::Changed;
        if (got == size && static_cast<std::size_t>(n) < want) return WholeRead::Done;
    }
}

void read_content(SourceFile& src, ContentBuffers* buffers) {
    const uint64_t size = src.facts.size;
    const bool holes = src.facts.blocks * 512 < size;
    if (size <= kMaxHeldBytes && !holes) {
        const std::size_t wanted = static_cast<std::size_t>(size) + 1;
        std::optional<ContentBuffers::Buffer> buffer;
        if (buffers != nullptr) {
            buffer = buffers->take(wanted);
        } else if (auto* bytes = new (std::nothrow) uint8_t[wanted]) {
            buffer = ContentBuffers::Buffer{std::unique_ptr<uint8_t[]>(bytes), wanted};
        }
        if (buffer) {
            std::size_t got = 0;
            int error = 0;
            Blake3Hasher hasher;
            const WholeRead r =
                read_whole(src.fd.get(), buffer->bytes.get(), static_cast<std::size_t>(size), got, hasher, error);
            if (r == WholeRead::Done) {
                src.content = HeldContent(std::move(*buffer), got, buffers);
                src.hash = hasher.hex();
                return;
            }
            if (buffers != nullptr) buffers->give_back(std::move(*buffer));
            if (r == WholeRead::Failed) {
                src.read_error = AppError::io_errno(error);
                return;
            }
        }
    }
    // Streamed from the start; the copy later goes from the descriptor, in the kernel.
    Result<std::string> hash = blake3_fd_hex(src.fd.get(), kStreamReadSize);
    if (!hash.ok()) {
        src.read_error = std::move(hash).error();
        return;
    }
    src.hash = std::move(hash).value();
}

void read_name_facts(SourceFile& src, const std::filesystem::path& path) {
    const std::string ext = item_ext(path_text(path.filename()));
    const ItemKind kind = item_kind_from_word(classify_kind_name(ext));
    if (kind == ItemKind::Image) {
        src.image = src.content ? image_facts_from_bytes(src.content.data(), src.content.size(), ext)
                                : image_facts_from_fd(src.fd.get(), src.facts.size, ext);
    }
    if (indexes_text_body(kind, ext)) {
        // A file too large to hold is too large for a body too; one that did not fit the budget
        // of the moment is read for it.
        if (src.content) src.body = text_body_from_bytes(src.content.view());
        else if (src.facts.size <= kMaxTextBodyBytes) src.body = read_text_body_bounded(path);
    }
}

}  // namespace

std::optional<ContentBuffers::Buffer> ContentBuffers::take(std::size_t size) {
    std::lock_guard lock(mutex_);
    // The smallest spare buffer that is large enough.
    auto best = spare_.end();
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
        if (it->capacity >= size && (best == spare_.end() || it->capacity < best->capacity)) best = it;
    }
    if (best != spare_.end()) {
        Buffer out = std::move(*best);
        spare_.erase(best);
        spare_bytes_ -= out.capacity;
        held_ += out.capacity;
        return out;
    }
    // A new one, room made by dropping spare ones that are too small.
    while (!spare_.empty() && held_ + spare_bytes_ + size > limit_) {
        spare_bytes_ -= spare_.back().capacity;
        spare_.pop_back();
    }
    if (held_ != 0 && held_ + size > limit_) return std::nullopt;
    // A little more than asked, so that the next file of about that size fits too.
    const std::size_t capacity = std::max(size + size / 8, std::size_t(64) * 1024);
    uint8_t* bytes = new (std::nothrow) uint8_t[capacity];
    if (bytes == nullptr) return std::nullopt;
    held_ += capacity;
    return Buffer{std::unique_ptr<uint8_t[]>(bytes), capacity};
}

void ContentBuffers::give_back(Buffer buffer) {
    std::lock_guard lock(mutex_);
    held_ -= buffer.capacity;
    if (held_ + spare_bytes_ + buffer.capacity > limit_) return;  // dropped
    spare_bytes_ += buffer.capacity;
    spare_.push_back(std::move(buffer));
}

HeldContent& HeldContent::operator=(HeldContent&& o) noexcept {
    if (this != &o) {
        reset();
        buffer_ = std::move(o.buffer_);
        size_ = o.size_;
        owner_ = o.owner_;
        o.buffer_ = {};
        o.size_ = 0;
        o.owner_ = nullptr;
    }
    return *this;
}

void HeldContent::reset() {
    if (owner_ != nullptr && buffer_.bytes) owner_->give_back(std::move(buffer_));
    buffer_ = {};
    size_ = 0;
    owner_ = nullptr;
}

SourceFile read_source(const std::filesystem::path& path, ContentBuffers* buffers) {
    SourceFile src;
    try {
        // The status by path first, so that a folder, FIFO or device is refused before it is
        // ever opened; then that of the file opened, which is the one read.
        Result<FileFacts> seen = read_file_facts(path);
        if (!seen.ok()) {
            src.status_error = std::move(seen).error();
            return src;
        }
        // O_NONBLOCK: a FIFO swapped in meanwhile must not block the open (it is refused below).
        src.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (src.fd.get() < 0) {
            src.read_error = AppError::io_errno(errno);
            return src;
        }
        Result<FileFacts> opened = read_open_file_facts(src.fd.get());
        if (!opened.ok()) {
            // What is there now is no regular file: refused as its status would have been.
            src.status_error = std::move(opened).error();
            src.fd = UniqueFd();
            return src;
        }
        src.facts = std::move(opened).value();
        read_content(src, buffers);
        if (src.read_error) return src;
        read_name_facts(src, path);
    } catch (const std::bad_alloc&) {
        src = SourceFile();
        src.read_error = AppError::io_errno(ENOMEM);
    } catch (...) {
        src = SourceFile();
        src.read_error = AppError::io_errno(EIO);
    }
    return src;
}

}  // namespace tamsorel::import
