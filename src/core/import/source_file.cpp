#include "import/source_file.h"

#include "import/file_names.h"
#include "metadata/text_files.h"
#include "util/blake3_hash.h"
#include "util/fault_injection.h"
#include "util/file_io.h"
#include "util/message_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tamsorel::import {
namespace {

// Size of each read when a file is streamed through the hasher.
constexpr std::size_t kStreamReadSize = 256 * 1024;

// Each read of a file held whole is hashed at once, while its bytes are still in the cache.
constexpr std::size_t kHeldReadSize = 256 * 1024;

// How many times a file is read before it is given up as changing.
constexpr int kReadAttempts = 3;

// A buffer of at least `size` bytes from `buffers`, or of its own when there are none.
std::optional<ContentBuffers::Buffer> take_buffer(ContentBuffers* buffers, std::size_t size) {
    if (buffers != nullptr) return buffers->take(size);
    if (auto* bytes = new (std::nothrow) uint8_t[size]) {
        return ContentBuffers::Buffer{std::unique_ptr<uint8_t[]>(bytes), size};
    }
    return std::nullopt;
}

void give_back(ContentBuffers* buffers, ContentBuffers::Buffer buffer) {
    if (buffers != nullptr) buffers->give_back(std::move(buffer));
}

enum class Read { Done, Failed, Stream };

// Reads the whole file from offset 0 to its end into a buffer, hashing each piece as it comes.
// Its status said `size` bytes; a file that turns out longer (it grew, or it is one of those
// whose status says 0) goes on into a larger buffer, up to kMaxHeldBytes. Stream when it does not
// fit, or no buffer can be had.
Read read_held(SourceFile& src, ContentBuffers* buffers, int& error) {
    const std::size_t size = static_cast<std::size_t>(src.facts.size);
    std::optional<ContentBuffers::Buffer> buffer = take_buffer(buffers, size + 1);
    if (!buffer) return Read::Stream;
    Blake3Hasher hasher;
    std::size_t got = 0;
    for (;;) {
        if (got == buffer->capacity) {
            if (buffer->capacity > kMaxHeldBytes) {
                give_back(buffers, std::move(*buffer));
                return Read::Stream;
            }
            std::optional<ContentBuffers::Buffer> larger =
                take_buffer(buffers, std::min(std::max(buffer->capacity * 2, kHeldReadSize), kMaxHeldBytes + 1));
            if (!larger) {
                give_back(buffers, std::move(*buffer));
                return Read::Stream;
            }
            std::memcpy(larger->bytes.get(), buffer->bytes.get(), got);
            give_back(buffers, std::exchange(*buffer, std::move(*larger)));
        }
        const std::size_t want = std::min(kHeldReadSize, buffer->capacity - got);
        const ssize_t n = ::pread(src.fd.get(), buffer->bytes.get() + got, want, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            give_back(buffers, std::move(*buffer));
            return Read::Failed;
        }
        if (n == 0) break;
        hasher.update(buffer->bytes.get() + got, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
        // A regular file gives fewer bytes than asked only at its end, so the read that reaches
        // its size ends it; past its size only the end itself (a read of nothing) does.
        if (got == size && static_cast<std::size_t>(n) < want) break;
    }
    src.content = HeldContent(std::move(*buffer), got, buffers);
    src.size = got;
    src.hash = hasher.hex();
    return Read::Done;
}

// A text file not held (no room, or holes) that is small enough for a body: read whole into the
// body's own text, which is hashed; its copy still comes from the descriptor.
Read read_for_body(SourceFile& src, int& error) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(src.facts.size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() > kMaxTextBodyBytes) return Read::Stream;  // it grew too large
            bytes.resize(std::min(std::max(bytes.size() * 2, kHeldReadSize), kMaxTextBodyBytes + 1));
        }
        const ssize_t n = ::pread(src.fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return Read::Failed;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    src.size = got;
    src.hash = blake3_hex(bytes);
    src.body = text_body_from_bytes(bytes);
    return Read::Done;
}

// One read of the whole content (see read_source). A streamed file is hashed by offset, its holes
// as the zeros they read as, without reading them.
void read_content_once(SourceFile& src, ContentBuffers* buffers, bool wants_body) {
    src.content.reset();
    src.body.clear();
    const bool holes = src.facts.blocks * 512 < src.facts.size;
    int error = 0;
    Read r = Read::Stream;
    if (src.facts.size <= kMaxHeldBytes && !holes) r = read_held(src, buffers, error);
    if (r == Read::Stream && wants_body && src.facts.size <= kMaxTextBodyBytes) r = read_for_body(src, error);
    if (r == Read::Failed) {
        src.read_error = AppError::io_errno(error);
        return;
    }
    if (r == Read::Done) return;
    Result<FdDigest> digest = blake3_fd_digest(src.fd.get(), kStreamReadSize);
    if (!digest.ok()) {
        src.read_error = std::move(digest).error();
        return;
    }
    src.size = digest->bytes;
    src.hash = std::move(digest->hex);
}

// Reads the content until one read runs from one status of the file to the same status again
// (and a streamed file's length is the size that status gives, which its copy holds).
void read_content(SourceFile& src, ContentBuffers* buffers, bool wants_body, std::string_view file_name) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (attempt > 0) {
            Result<FileFacts> now = read_open_file_facts(src.fd.get());
            if (!now.ok()) {
                src.status_error = std::move(now).error();
                return;
            }
            src.facts = std::move(now).value();
        }
        read_content_once(src, buffers, wants_body);
        if (src.read_error) return;
        run_test_hook(HookPoint::ImportSourceRead);
        Result<FileFacts> after = read_open_file_facts(src.fd.get());
        if (!after.ok()) {
            src.status_error = std::move(after).error();
            return;
        }
        const bool steady = !changed_between(src.facts, *after) && (src.content || src.size == src.facts.size);
        if (steady) return;
    }
    src.content.reset();
    src.read_error = changed_while_read(file_name);
}

// The facts of an image: from the bytes held, else from the blocks of the open descriptor that
// hold them (never from the file by its name again, which may by now be another file).
ImageFacts image_facts_of(const SourceFile& src, std::string_view ext) {
    if (src.content) return image_facts_from_bytes(src.content.data(), src.content.size(), ext);
    return image_facts_from_fd(src.fd.get(), src.size, ext);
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

AppError changed_while_read(std::string_view file_name) {
    return AppError::changed_outside(fill_placeholder(kChangedWhileRead, file_name));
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

        const std::string file_name = stored_file_name(path_text(path.filename()));
        const std::string ext = item_ext(file_name);
        const ItemKind kind = item_kind_from_word(classify_kind_name(ext));
        const bool wants_body = indexes_text_body(kind, ext);
        read_content(src, buffers, wants_body, file_name);
        if (src.read_error || src.status_error) return src;
        if (kind == ItemKind::Image) src.image = image_facts_of(src, ext);
        // A held file's body comes from its bytes; a streamed one's was read with its hash, or it
        // is too large for one.
        if (wants_body && src.content) src.body = text_body_from_bytes(src.content.view());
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
