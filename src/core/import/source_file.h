#pragma once
// One source file of an import, read once through the one descriptor opened for it: its status,
// its content, its hash and the facts its name calls for (an image's, a text's body). A file of
// ordinary size is read whole into memory, and those very bytes are hashed, searched for image
// facts, decoded as text and written as the copy; a larger file (or one with holes) is streamed
// through the hasher and later copied by the kernel from the same descriptor. Every read names
// its offset. A file whose status moves while it is read is read again, a few times at most, and
// then refused (kChangedWhileRead); a streamed file's copy is held to the status its hash was
// read under (stored_copy.h).

#include "error/result.h"
#include "import/content_facts.h"
#include "import/file_facts.h"
#include "util/unique_fd.h"

#include <mutex>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel::import {

// Files up to this size are held in memory whole (the bound of a text body, so every body comes
// from the bytes held).
inline constexpr std::size_t kMaxHeldBytes = kMaxTextBodyBytes;

// The buffers that the files being read ahead hold: bounded in bytes (a file that does not fit
// is streamed), and handed on from a file whose copy is written to the next file read, so that
// the memory is not mapped and cleared anew for every file.
class ContentBuffers {
public:
    explicit ContentBuffers(std::size_t limit) : limit_(limit) {}
    ContentBuffers(const ContentBuffers&) = delete;
    ContentBuffers& operator=(const ContentBuffers&) = delete;

    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        std::size_t capacity = 0;
    };
    // A buffer of at least `size` bytes, or none when the bound is reached (one buffer is always
    // granted when nothing else is held) or memory runs out.
    std::optional<Buffer> take(std::size_t size);
    void give_back(Buffer buffer);

private:
    std::mutex mutex_;
    std::size_t limit_;
    std::size_t held_ = 0;                // capacity handed out, not given back
    std::vector<Buffer> spare_;           // given back, for the next files
    std::size_t spare_bytes_ = 0;
};

// A file's whole content, in a buffer given back to its ContentBuffers (if any) when dropped.
class HeldContent {
public:
    HeldContent() = default;
    HeldContent(ContentBuffers::Buffer buffer, std::size_t size, ContentBuffers* owner)
        : buffer_(std::move(buffer)), size_(size), owner_(owner) {}
    ~HeldContent() { reset(); }
    HeldContent(HeldContent&& o) noexcept { *this = std::move(o); }
    HeldContent& operator=(HeldContent&& o) noexcept;
    HeldContent(const HeldContent&) = delete;
    HeldContent& operator=(const HeldContent&) = delete;

    explicit operator bool() const { return buffer_.bytes != nullptr; }
    const uint8_t* data() const { return buffer_.bytes.get(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data()), size_}; }
    void reset();

private:
    ContentBuffers::Buffer buffer_;
    std::size_t size_ = 0;
    ContentBuffers* owner_ = nullptr;
};

// The reason of a file that kept changing while it was read, the file's name after the colon.
inline constexpr const char* kChangedWhileRead = "読み込み中にファイルが変更されました: {}";
AppError changed_while_read(std::string_view file_name);

struct SourceFile {
    // The first failure, and whether it came from the file's status (step one of an import:
    // missing, a folder, not a regular file) or from opening and reading it (the hash's step).
    std::optional<AppError> status_error;
    std::optional<AppError> read_error;

    FileFacts facts;        // of the file opened, as it stood while it was read
    uint64_t size = 0;      // the bytes read and hashed: what the copy holds and the row says
    UniqueFd fd;            // kept open for a streamed file's copy
    HeldContent content;    // the whole content, when held
    std::string hash;       // BLAKE3 of those bytes, 64 lower-case hexadecimal characters
    ImageFacts image;       // for an image's name only
    std::string body;       // for a text file's name only; empty when not UTF-8 or too large
};

// Reads `path` as above, holding its content in a buffer of `buffers` (may be null: a buffer of
// its own, bounded by kMaxHeldBytes alone). A file whose status says less than it holds (as files
// of /proc do) is read to its end and described by what it held. Never throws.
SourceFile read_source(const std::filesystem::path& path, ContentBuffers* buffers);

}  // namespace tamsorel::import
