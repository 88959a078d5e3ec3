/*
 * Reads EXIF from a PNG text chunk keyed "Raw profile type exif". It checks the keyword, skips a
 * zTXt or iTXt header, and pulls the text through TextSource, which inflates it when compressed
 * and charges zlib's memory to the allowance. ProfileDecoder takes the text piece by piece and
 * writes hex pairs into a buffer of the declared length. The block is returned once that length is
 * reached; malformed or early-ending text gives nothing.
 */
#include "metadata/png_text_exif.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace tamsorel {
namespace {

// The keyword with its NUL.
constexpr char kKeyword[] = "Raw profile type exif";
// sizeof counts the NUL, so a match needs the exact keyword followed by its separator.
constexpr size_t kKeywordBytes = sizeof kKeyword;
// Text before the hexadecimal digits (the name and length lines), and a header of an iTXt
// (its language and translated keyword), longer than any writer makes.
constexpr size_t kMostHeadText = 4096;

// The data of a chunk, read forward.
class ChunkCursor {
public:
    ChunkCursor(const PictureBytes& picture, const PngTextChunk& chunk)
        : picture_(picture), at_(chunk.at), left_(chunk.size) {}

    // A short read means the file ended, so left_ drops to 0 and later reads return nothing.
    size_t read(uint8_t* buf, size_t size) {
        if (size > left_) size = size_t(left_);
        const size_t got = picture_.read_into(at_, buf, size);
        at_ += got;
        left_ = got < size ? 0 : left_ - got;
        return got;
    }
    bool byte(uint8_t& b) { return read(&b, 1) == 1; }
    // Past the next NUL, looking at no more than `most` bytes.
    bool past_nul(size_t most) {
        uint8_t b = 1;
        // Gives false when most bytes or the chunk's end pass without a NUL.
        for (size_t n = 0; n < most && byte(b); ++n) {
            if (b == 0) return true;
        }
        return false;
    }

private:
    const PictureBytes& picture_;
    uint64_t at_;
    uint64_t left_;
};

// The product is taken in 64 bits before charging; frees do not return memory to the allowance.
voidpf counted_alloc(voidpf opaque, uInt items, uInt size) {
    auto* allowance = static_cast<ByteAllowance*>(opaque);
    if (!allowance->take(uint64_t(items) * size)) return Z_NULL;
    return std::calloc(items, size);
}
void counted_free(voidpf, voidpf p) { std::free(p); }

// The chunk's text after its header, inflated when it is compressed.
class TextSource {
public:
    TextSource(ChunkCursor& cursor, bool compressed, ByteAllowance& allowance)
        : cursor_(cursor), compressed_(compressed) {
        if (!compressed_) return;
        stream_.zalloc = counted_alloc;
        stream_.zfree = counted_free;
        stream_.opaque = &allowance;
        // If initialization fails, open_ stays false and pull returns 0.
        open_ = inflateInit(&stream_) == Z_OK;
    }
    ~TextSource() {
        if (open_) inflateEnd(&stream_);
    }
    TextSource(const TextSource&) = delete;
    TextSource& operator=(const TextSource&) = delete;

    // Up to `size` bytes of text; 0 at its end or on an error.
    size_t pull(uint8_t* buf, size_t size) {
        if (!compressed_) return cursor_.read(buf, size);
        if (!open_ || ended_) return 0;
        stream_.next_out = buf;
        stream_.avail_out = uInt(size);
        // Loops until some output exists, refilling input as it is used up; unused input stays in
        // stream_ for the next call. A call may return fewer than size bytes.
        while (stream_.avail_out == size) {
            if (stream_.avail_in == 0) {
                stream_.next_in = input_;
                stream_.avail_in = uInt(cursor_.read(input_, sizeof input_));
                if (stream_.avail_in == 0) break;
            }
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            // Stream end keeps this call's output, and later calls return 0; any other code
            // returns 0 at once.
            if (rc != Z_OK) {
                ended_ = true;
                if (rc != Z_STREAM_END) return 0;
                break;
            }
        }
        return size - stream_.avail_out;
    }

private:
    ChunkCursor& cursor_;
    const bool compressed_;
    z_stream stream_{};
    bool open_ = false;
    bool ended_ = false;
    uint8_t input_[4096];
};

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool is_blank(uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The profile's text, decoded as it comes: blanks, the name, blanks, the length in decimal,
// then two hexadecimal digits a byte (blanks between them passed over).
class ProfileDecoder {
public:
    explicit ProfileDecoder(ByteAllowance& allowance) : allowance_(allowance) {}

    enum class Step { More, Done, Bad };

    Step feed(const uint8_t* text, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            const uint8_t c = text[i];
            // Every byte before the hex digits counts, so name and length text together stay under
            // kMostHeadText.
            if (state_ != State::Hex && ++head_ > kMostHeadText) return Step::Bad;
            switch (state_) {
            case State::BeforeName:
                if (!is_blank(c)) state_ = State::Name;
                break;
            case State::Name:
                if (is_blank(c)) state_ = State::BeforeLength;
                break;
            case State::BeforeLength:
                if (is_blank(c)) break;
                state_ = State::Length;
                [[fallthrough]];
            case State::Length:
                if (c >= '0' && c <= '9') {
                    // Checked after each digit, so the length cannot overflow: "12" goes 1, then
                    // 12.
                    length_ = length_ * 10 + uint64_t(c - '0');
                    if (length_ > kMostRawProfileBytes) return Step::Bad;
                    break;
                }
                // The length must end with a blank and be nonzero. Reserving its buffer then moves
                // to Hex; an allowance too small makes the text Bad.
                if (!is_blank(c) || length_ == 0 || !start_block()) return Step::Bad;
                break;
            case State::Hex: {
                if (is_blank(c)) {
                    // The text is about twice the block; blanks beyond a line's worth each are not.
                    if (++blanks_ > length_ + kMostHeadText) return Step::Bad;
                    break;
                }
                const int v = hex_value(c);
                if (v < 0) return Step::Bad;
                if (high_ < 0) {
                    high_ = v;
                    break;
                }
                // A pending high digit joins the next one: 'a' then 'f' gives 0xaf.
                block_.writable()[written_++] = uint8_t(high_ << 4 | v);
                high_ = -1;
                // Stopping at equality keeps written_ inside the buffer; text after the last pair
                // is never read.
                if (written_ == length_) return Step::Done;
                break;
            }
            }
        }
        return Step::More;
    }

    // Only meaningful after Done; it moves the buffer out.
    HeldBytes take() { return std::move(block_); }

private:
    enum class State { BeforeName, Name, BeforeLength, Length, Hex };

    bool start_block() {
        auto block = PictureBytes::buffer(size_t(length_), allowance_);
        if (!block) return false;
        block_ = std::move(*block);
        state_ = State::Hex;
        return true;
    }

    ByteAllowance& allowance_;
    State state_ = State::BeforeName;
    size_t head_ = 0;
    uint64_t length_ = 0;
    uint64_t blanks_ = 0;
    HeldBytes block_;
    size_t written_ = 0;
    int high_ = -1;
};

bool is_type(const PngTextChunk& chunk, const char* type) { return std::memcmp(chunk.type, type, 4) == 0; }

}  // namespace

bool is_raw_profile_exif(const PictureBytes& picture, const PngTextChunk& chunk) {
    if (!is_type(chunk, "tEXt") && !is_type(chunk, "zTXt") && !is_type(chunk, "iTXt")) return false;
    // A chunk shorter than the keyword and its NUL cannot match.
    if (chunk.size < kKeywordBytes) return false;
    char keyword[kKeywordBytes];
    return picture.read_into(chunk.at, keyword, kKeywordBytes) == kKeywordBytes &&
           std::memcmp(keyword, kKeyword, kKeywordBytes) == 0;
}

std::optional<HeldBytes> read_raw_profile_exif(const PictureBytes& picture, const PngTextChunk& chunk,
                                               ByteAllowance& allowance) {
    if (!is_raw_profile_exif(picture, chunk)) return std::nullopt;
    ChunkCursor cursor(picture, PngTextChunk{chunk.at + kKeywordBytes, uint32_t(chunk.size - kKeywordBytes), chunk.type});
    bool compressed = false;
    if (is_type(chunk, "zTXt")) {
        uint8_t method = 1;
        // zTXt carries a method byte after the keyword, and only method 0 is read.
        if (!cursor.byte(method) || method != 0) return std::nullopt;
        compressed = true;
    } else if (is_type(chunk, "iTXt")) {
        uint8_t flag = 2, method = 1;
        // The flag must be 0 or 1, and a compressed iTXt must use method 0.
        if (!cursor.byte(flag) || !cursor.byte(method) || flag > 1 || (flag == 1 && method != 0)) return std::nullopt;
        // The language tag and the translated keyword.
        if (!cursor.past_nul(kMostHeadText) || !cursor.past_nul(kMostHeadText)) return std::nullopt;
        compressed = flag == 1;
    }
    // The inflater and the decoded block draw on the same allowance.
    TextSource text(cursor, compressed, allowance);
    ProfileDecoder decoder(allowance);
    uint8_t piece[4096];
    for (;;) {
        const size_t got = text.pull(piece, sizeof piece);
        // Text that ends or fails before the declared length is decoded gives nothing.
        if (got == 0) return std::nullopt;
        switch (decoder.feed(piece, got)) {
        case ProfileDecoder::Step::More: continue;
        case ProfileDecoder::Step::Done: return decoder.take();
        case ProfileDecoder::Step::Bad: return std::nullopt;
        }
    }
}

}  // namespace tamsorel
