#pragma once
// One source file of an import, read once: its status, its content, its hash and the facts its
// name calls for (an image's, a text's body). A file of ordinary size is read whole into memory
// with one read, and those very bytes are hashed, searched for image facts, decoded as text and
// written as the copy; a larger file (or one with holes) is streamed through the hasher and later
// copied by the kernel from the descriptor kept open here. Nothing is read a second time.

#include "error/result.h"
#include "import/content_facts.h"
#include "import/file_facts.h"
#include "util/unique_fd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsorel::import {

// Files up to this size are held in memory whole (the bound of a text body, so every body comes
// from the bytes held).
inline constexpr std::size_t kMaxHeldBytes = kMaxTextBodyBytes;

// The bytes that the files read ahead may hold at once; a file that does not fit is streamed.
class HeldBytesBudget {
public:
    explicit HeldBytesBudget(std::size_t limit) : limit_(limit) {}
    bool take(std::size_t n);
    void give_back(std::size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }

private:
    std::size_t limit_;
    std::atomic<std::size_t> held_{0};
};

// A file's whole content, its bytes counted against a budget (if any) until it is dropped.
class HeldContent {
public:
    HeldContent() = default;
    HeldContent(std::unique_ptr<uint8_t[]> bytes, std::size_t size, HeldBytesBudget* budget, std::size_t counted)
        : bytes_(std::move(bytes)), size_(size), budget_(budget), counted_(counted) {}
    ~HeldContent() { reset(); }
    HeldContent(HeldContent&& o) noexcept { *this = std::move(o); }
    HeldContent& operator=(HeldContent&& o) noexcept;
    HeldContent(const HeldContent&) = delete;
    HeldContent& operator=(const HeldContent&) = delete;

    explicit operator bool() const { return bytes_ != nullptr; }
    const uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }
    void reset();

private:
    std::unique_ptr<uint8_t[]> bytes_;
    std::size_t size_ = 0;
    HeldBytesBudget* budget_ = nullptr;
    std::size_t counted_ = 0;
};

struct SourceFile {
    // The first failure, and whether it came from the file's status (step one of an import:
    // missing, a folder, not a regular file) or from opening and reading it (the hash's step).
    std::optional<AppError> status_error;
    std::optional<AppError> read_error;

    FileFacts facts;        // of the file opened
    UniqueFd fd;            // kept open for a streamed file's copy
    HeldContent content;    // the whole content, when held
    std::string hash;       // BLAKE3, 64 lower-case hexadecimal characters
    ImageFacts image;       // for an image's name only
    std::string body;       // for a text file's name only; empty when not UTF-8 or too large
};

// Reads `path` as above. `budget` (may be null: no bound but kMaxHeldBytes) bounds what the
// files being read ahead hold together. Never throws.
SourceFile read_source(const std::filesystem::path& path, HeldBytesBudget* budget);

}  // namespace tamsorel::import
