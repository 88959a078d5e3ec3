#include "import/source_file.h"

#include "import/file_names.h"
#include "metadata/text_files.h"
#include "util/blake3_hash.h"
#include "util/file_io.h"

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

// Reads the file's `size` bytes into `out` (sized size + 1). One read normally does it: a regular
// file gives fewer bytes than asked only at its end. Changed when the file holds more than
// `size` bytes now; the bytes read are then given up and the file is streamed instead.
WholeRead read_whole(int fd, uint8_t* out, std::size_t size, std::size_t& got, int& error) {
    got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, out + got, size + 1 - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return WholeRead::Failed;
        }
        if (n == 0) return WholeRead::Done;
        got += static_cast<std::size_t>(n);
        if (got > size) return WholeRead::Changed;
        // Short of what was asked with all the bytes the status gave: the end.
        if (got == size) return WholeRead::Done;
    }
}

void read_content(SourceFile& src, HeldBytesBudget* budget) {
    const uint64_t size = src.facts.size;
    const bool holes = src.facts.blocks * 512 < size;
    const bool fits = size <= kMaxHeldBytes && !holes;
    const std::size_t counted = static_cast<std::size_t>(size) + 1;
    if (fits && (budget == nullptr || budget->take(counted))) {
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[counted]);
        if (!bytes) {
            if (budget) budget->give_back(counted);
        } else {
            std::size_t got = 0;
            int error = 0;
            const WholeRead r = read_whole(src.fd.get(), bytes.get(), static_cast<std::size_t>(size), got, error);
            if (r == WholeRead::Failed) {
                if (budget) budget->give_back(counted);
                src.read_error = AppError::io_errno(error);
                return;
            }
            if (r == WholeRead::Done) {
                src.content = HeldContent(std::move(bytes), got, budget, budget ? counted : 0);
                src.hash = blake3_hex(src.content.view());
                return;
            }
            if (budget) budget->give_back(counted);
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
                                : read_image_facts(path, ext);
    }
    if (indexes_text_body(kind, ext)) {
        // A file too large to hold is too large for a body too; one that did not fit the budget
        // of the moment is read for it.
        if (src.content) src.body = text_body_from_bytes(src.content.view());
        else if (src.facts.size <= kMaxTextBodyBytes) src.body = read_text_body_bounded(path);
    }
}

}  // namespace

bool HeldBytesBudget::take(std::size_t n) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
        // One file always fits, so a large file is held when nothing else is.
        if (held != 0 && held + n > limit_) return false;
    } while (!held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
    return true;
}

HeldContent& HeldContent::operator=(HeldContent&& o) noexcept {
    if (this != &o) {
        reset();
        bytes_ = std::move(o.bytes_);
        size_ = o.size_;
        budget_ = o.budget_;
        counted_ = o.counted_;
        o.size_ = 0;
        o.budget_ = nullptr;
        o.counted_ = 0;
    }
    return *this;
}

void HeldContent::reset() {
    if (budget_ != nullptr && counted_ != 0) budget_->give_back(counted_);
    bytes_.reset();
    size_ = 0;
    budget_ = nullptr;
    counted_ = 0;
}

SourceFile read_source(const std::filesystem::path& path, HeldBytesBudget* budget) {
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
        read_content(src, budget);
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
