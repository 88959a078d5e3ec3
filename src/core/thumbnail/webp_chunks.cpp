#include "thumbnail/webp_chunks.h"

#include <algorithm>
#include <cstring>

namespace tamsorel {
namespace {

AppError broken() { return thumbnail_failure("WebP: ビットストリームが壊れています"); }
AppError cut_short() { return thumbnail_failure("WebP: データが足りません"); }

uint32_t le24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
uint32_t le32(const uint8_t* p) { return le24(p) | uint32_t(p[3]) << 24; }
std::string le32_text(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

bool is_tag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// Reads exactly `size` bytes at `at`; false at the file's end or on an error.
bool read_exactly(const PictureBytes& picture, uint64_t at, void* out, size_t size) {
    return picture.read_into(at, out, size) == size;
}

// Walks the chunk headers in [from, end), noting the ones the picture is drawn from; stops at
// the first picture chunk or frame.
Status scan_chunks(const PictureBytes& picture, uint64_t from, uint64_t end, bool in_frame, WebPLayout& layout) {
    const bool animated = !in_frame && layout.vp8x && (layout.vp8x_flags & 0x02);
    for (uint64_t p = from; p + 8 <= end;) {
        uint8_t head[8];
        if (!read_exactly(picture, p, head, 8)) return cut_short();
        const RiffChunk chunk{p + 8, le32(head + 4)};
        if (animated && is_tag(head, "ANIM")) {
            if (!layout.anim) layout.anim = chunk;
        } else if (animated && is_tag(head, "ANMF")) {
            layout.frame = chunk;
            return ok_status();
        } else if (!animated && is_tag(head, "ALPH")) {
            if (!layout.alpha) layout.alpha = chunk;
        } else if (!animated && (is_tag(head, "VP8 ") || is_tag(head, "VP8L"))) {
            layout.image = chunk;
            layout.lossless = is_tag(head, "VP8L");
            return ok_status();
        }
        p = chunk.end();
    }
    return animated ? thumbnail_failure("WebP: 最初のフレームを読めません") : cut_short();
}

}  // namespace

Result<WebPLayout> read_webp_layout(const PictureBytes& picture) {
    WebPLayout layout;
    layout.file_size = picture.size();
    uint8_t head[30] = {};
    const size_t got = std::min<uint64_t>(sizeof head, layout.file_size);
    if (got < 12 || !read_exactly(picture, 0, head, got)) return cut_short();
    if (!is_tag(head, "RIFF")) {
        // A bare stream: the whole file is the picture.
        if (head[0] != 0x2f && !(head[3] == 0x9d && head[4] == 0x01 && head[5] == 0x2a)) return broken();
        layout.riff_end = layout.file_size;
        layout.image = RiffChunk{0, uint32_t(std::min<uint64_t>(layout.file_size, UINT32_MAX - 1))};
        layout.lossless = head[0] == 0x2f;
        layout.bare = true;
        return layout;
    }
    if (!is_tag(head + 8, "WEBP")) return broken();
    const uint32_t riff_size = le32(head + 4);
    if (riff_size < 12) return broken();
    layout.riff_end = std::min<uint64_t>(uint64_t(riff_size) + 8, layout.file_size);
    if (got >= 30 && is_tag(head + 12, "VP8X")) {
        // libwebp takes an extended header of exactly its 10 bytes and no other: a larger one is
        // refused here, before a byte of it is read.
        const uint32_t size = le32(head + 16);
        if (size != kVp8xBytes) return broken();
        layout.vp8x = RiffChunk{20, size};
        layout.vp8x_flags = head[20];
        layout.canvas_width = le24(head + 24) + 1;
        layout.canvas_height = le24(head + 27) + 1;
        TAM_TRY(scan_chunks(picture, layout.vp8x->end(), layout.riff_end, false, layout));
    } else {
        TAM_TRY(scan_chunks(picture, 12, layout.riff_end, false, layout));
    }
    return layout;
}

Result<WebPLayout> read_frame_layout(const PictureBytes& picture, const WebPLayout& outer) {
    if (!outer.frame || outer.frame->size < 16) return thumbnail_failure("WebP: 最初のフレームを読めません");
    WebPLayout frame;
    frame.file_size = outer.file_size;
    frame.riff_end = std::min(outer.riff_end, outer.frame->at + outer.frame->size);
    TAM_TRY(scan_chunks(picture, outer.frame->at + 16, frame.riff_end, true, frame));
    return frame;
}

Result<FramePlacement> read_frame_placement(const PictureBytes& picture, const RiffChunk& frame) {
    uint8_t b[16];
    if (frame.size < 16 || !read_exactly(picture, frame.at, b, 16)) return thumbnail_failure("WebP: 最初のフレームを読めません");
    return FramePlacement{2 * le24(b), 2 * le24(b + 3), le24(b + 6) + 1, le24(b + 9) + 1};
}

namespace {

// The bytes of a chunk as the file has them (payload cut to `limit`), its header first.
struct Piece {
    const char* tag;
    RiffChunk chunk;
    uint64_t limit;
};

// The picture chunk's payload and what follows it: its pad byte, which libwebp counts in the
// RIFF's size, or the bytes after it asked for, within the RIFF.
uint64_t image_bytes(const WebPLayout& layout, uint64_t trailing) {
    const uint64_t after = layout.image->at + layout.image->size;
    const uint64_t more = after < layout.riff_end ? std::min(layout.riff_end - after, trailing) : 0;
    return layout.image->size + std::max<uint64_t>(more, layout.image->size & 1);
}

uint64_t declared_bytes(const WebPLayout& layout, uint64_t trailing) {
    uint64_t total = 12 + 8 + image_bytes(layout, trailing);
    if (layout.vp8x) total += 8 + layout.vp8x->size + (layout.vp8x->size & 1);
    if (layout.alpha) total += 8 + layout.alpha->size + (layout.alpha->size & 1);
    return total;
}

// A compact file being gathered: its memory taken once, from the allowance, before anything is
// read, and each piece read straight into its place.
class Gathered {
public:
    Status open(uint64_t size, ByteAllowance& allowance) {
        if (size > SIZE_MAX) return thumbnail_failure("ファイルが大きすぎます");
        auto held = PictureBytes::buffer(size_t(size), allowance);
        if (!held) return thumbnail_failure("画像のメモリを確保できません");
        held_ = std::move(*held);
        return ok_status();
    }
    void put(const void* bytes, size_t n) {
        std::memcpy(held_.writable() + at_, bytes, n);
        at_ += n;
    }
    // The chunk's header and `bytes` of its payload (fewer where the file ends sooner).
    void put_chunk(const PictureBytes& picture, const char* tag, const RiffChunk& chunk, uint64_t bytes) {
        put(tag, 4);
        const std::string size = le32_text(chunk.size);
        put(size.data(), 4);
        put_range(picture, chunk.at, bytes);
    }
    void put_range(const PictureBytes& picture, uint64_t at, uint64_t bytes) {
        at_ += picture.read_into(at, held_.writable() + at_, size_t(bytes));
    }
    HeldBytes done() {
        held_.shorten(at_);
        return std::move(held_);
    }

private:
    HeldBytes held_;
    size_t at_ = 0;
};

}  // namespace

uint64_t compact_webp_bytes(const WebPLayout& layout, uint64_t trailing) {
    return layout.bare ? layout.file_size : declared_bytes(layout, trailing);
}

Result<HeldBytes> read_compact_webp(const PictureBytes& picture, const WebPLayout& layout, uint64_t trailing, ByteAllowance& allowance,
                                    std::optional<uint32_t> payload_limit) {
    const uint64_t image = std::min<uint64_t>(layout.bare ? layout.file_size : image_bytes(layout, trailing),
                                              payload_limit.value_or(UINT32_MAX));
    const bool alpha = layout.alpha && !payload_limit;  // the alpha plane may be large, and a header read does without it
    uint64_t total = layout.bare ? image : 12 + 8 + image;
    if (!layout.bare && layout.vp8x) total += 8 + layout.vp8x->end() - layout.vp8x->at;
    if (alpha) total += 8 + layout.alpha->end() - layout.alpha->at;
    if (total > 2 * kDecodeLimitBytes) return thumbnail_failure("ファイルが大きすぎます");
    Gathered out;
    TAM_TRY(out.open(total, allowance));
    if (layout.bare) {
        out.put_range(picture, 0, image);
        return out.done();
    }
    const std::string head = "RIFF" + le32_text(uint32_t(declared_bytes(layout, trailing) - 8)) + "WEBP";
    out.put(head.data(), head.size());
    if (layout.vp8x) out.put_chunk(picture, "VP8X", *layout.vp8x, layout.vp8x->end() - layout.vp8x->at);
    if (alpha) out.put_chunk(picture, "ALPH", *layout.alpha, layout.alpha->end() - layout.alpha->at);
    out.put_chunk(picture, layout.lossless ? "VP8L" : "VP8 ", *layout.image, image);
    return out.done();
}

uint64_t frame_bitstream_bytes(const WebPLayout& frame) {
    uint64_t total = 8 + uint64_t(frame.image->size) + (frame.image->size & 1);
    if (frame.alpha) total += 8 + frame.alpha->size + (frame.alpha->size & 1);
    return total;
}

Result<HeldBytes> read_frame_bitstream(const PictureBytes& picture, const WebPLayout& frame, ByteAllowance& allowance) {
    Gathered out;
    TAM_TRY(out.open(frame_bitstream_bytes(frame), allowance));
    if (frame.alpha) out.put_chunk(picture, "ALPH", *frame.alpha, frame.alpha->end() - frame.alpha->at);
    out.put_chunk(picture, frame.lossless ? "VP8L" : "VP8 ", *frame.image, frame.image->size);
    return out.done();
}

}  // namespace tamsorel
