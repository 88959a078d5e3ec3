// BMP: the header forms that common tools write and read (OS/2 1.x and 2.x, Windows 3 to 5),
// 1 to 32 bits per pixel, palettes (also on 16/24/32-bit files, where they are ignored),
// bit-field masks, RLE4 and RLE8, bottom-up and top-down rows, and pixel data placed past the
// palette. The result is RGB, or RGBA when bit fields carry an alpha mask.
//
// Every size the header declares is checked against the file before anything is allocated:
// uncompressed pixel data must be in the file, palettes are read only as far as the file holds
// them, and the decode budget bounds the picture. Rows are read from the file one at a time in
// the order it stores them (the bottom row first unless the height is negative); RLE streams
// are decoded into one row of palette indices at a time. A file cut short keeps the rows it
// holds, and the rows it lost are transparent, as viewers draw such files.

#include "metadata/picture_stream.h"
#include "thumbnail/row_source.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace tamsorel {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

AppError bmp_failure(const std::string& text) { return thumbnail_failure("BMP: " + text); }

// One channel of a bit-field pixel: its mask's bits, scaled to 0..255.
struct Field {
    uint32_t mask = 0;
    int shift = 0;
    uint64_t max = 0;

    explicit Field(uint32_t m = 0) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    uint8_t scale(uint32_t px) const {
        const uint64_t v = (px & mask) >> shift;
        return uint8_t((v * 255 + max / 2) / max);
    }
};

struct Header {
    uint32_t width = 0, height = 0;
    bool top_down = false;
    uint16_t bpp = 0;
    uint32_t compression = kRgb;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    std::vector<uint8_t> palette;      // RGB triples
    // The colour of each index as red, green, blue and one more byte; indices past the palette
    // take its first entry, as ImageMagick draws such files.
    std::array<uint32_t, 256> colours{};
    size_t data_at = 0;
};

// The default masks of 16 and 32-bit files without bit fields (no alpha).
void default_masks(Header& h) {
    if (h.bpp == 16) {
        h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
    } else {
        h.masks[0] = 0xFF0000, h.masks[1] = 0x00FF00, h.masks[2] = 0x0000FF;
    }
    h.masks[3] = 0;
}

// Up to `size` bytes at `offset` of the picture; fewer at its end.
std::vector<uint8_t> bytes_at(const PictureBytes& picture, uint64_t offset, size_t size) {
    std::vector<uint8_t> out(size);
    out.resize(picture.read_into(offset, out.data(), size));
    return out;
}

// The largest header this reader knows (Windows 5), and the three or four masks after one.
constexpr size_t kLongestHeader = 124, kMaskBytes = 16;

// `n` is the file's size; the header and palette are read from the file as far as needed.
Result<Header> parse_header(const PictureBytes& picture, size_t n) {
    const std::vector<uint8_t> head = bytes_at(picture, 0, std::min(n, 14 + kLongestHeader + kMaskBytes));
    const uint8_t* p = head.data();
    if (head.size() < 18 || p[0] != 'B' || p[1] != 'M') return bmp_failure("BMP ファイルではありません");
    const uint32_t off_bits = le32(p + 10);
    const uint32_t hsize = le32(p + 14);
    if (hsize < 12 || hsize > n - 14) return bmp_failure("ヘッダーが壊れています");
    // Fields past the longest known header are not read: an unknown longer header counts as the
    // forms it begins with.
    const uint8_t* d = p + 14;
    const auto field_room = [&](size_t at, size_t len) { return 14 + at + len <= head.size(); };
    Header h;
    int64_t w = 0, ht = 0;
    uint32_t clr_used = 0;
    size_t entry = 4;
    // Windows headers are 40, 52, 56, 108 or 124 bytes long; OS/2 2.x headers are 16 to 64
    // bytes, OS/2 1.x headers 12 bytes with 16-bit sizes and 3-byte palette entries.
    const bool windows = hsize == 40 || hsize == 52 || hsize == 56 || hsize == 108 || hsize == 124;
    if (hsize == 12) {
        w = le16(d + 4);
        ht = le16(d + 6);
        h.bpp = le16(d + 10);
        entry = 3;
    } else {
        if (hsize < 16) return bmp_failure("ヘッダーが壊れています");
        w = int32_t(le32(d + 4));
        ht = int32_t(le32(d + 8));
        h.bpp = le16(d + 14);
        if (hsize >= 20) h.compression = le32(d + 16);
        if (hsize >= 36) clr_used = le32(d + 32);
    }
    if (!windows && hsize != 12 && (h.compression == kBitFields || h.compression == 4)) {
        // OS/2 2.x uses these codes for Huffman 1D and RLE24.
        return bmp_failure("対応していない圧縮形式です");
    }
    if (w <= 0 || ht == 0 || ht == INT32_MIN) return bmp_failure("画像の大きさが不正です");
    h.top_down = ht < 0;
    h.width = uint32_t(w);
    h.height = uint32_t(ht < 0 ? -ht : ht);

    const bool fields = h.compression == kBitFields || h.compression == kAlphaBitFields;
    const bool ok_format =
        (h.compression == kRgb && (h.bpp == 1 || h.bpp == 2 || h.bpp == 4 || h.bpp == 8 || h.bpp == 16 ||
                                   h.bpp == 24 || h.bpp == 32)) ||
        (h.compression == kRle8 && h.bpp == 8) || (h.compression == kRle4 && h.bpp == 4) ||
        (fields && (h.bpp == 16 || h.bpp == 32));
    if (!ok_format) return bmp_failure("対応していないピクセル形式です");

    size_t palette_at = 14 + size_t(hsize);
    if (fields) {
        if (hsize >= 52) {
            if (!field_room(40, 12)) return bmp_failure("ヘッダーが壊れています");
            for (int i = 0; i < 3; ++i) h.masks[i] = le32(d + 40 + 4 * i);
            if (hsize >= 56 && field_room(52, 4)) h.masks[3] = le32(d + 52);
        } else {
            // Masks follow a 40-byte header: three, or four with an alpha mask.
            const size_t count = h.compression == kAlphaBitFields ? 4 : 3;
            if (palette_at + 4 * count > n || palette_at + 4 * count > head.size()) return bmp_failure("ヘッダーが壊れています");
            for (size_t i = 0; i < count; ++i) h.masks[i] = le32(p + palette_at + 4 * i);
            palette_at += 4 * count;
        }
        if (!h.masks[0] && !h.masks[1] && !h.masks[2]) default_masks(h);
    } else if (h.bpp == 16 || h.bpp == 32) {
        default_masks(h);
    }

    // The palette holds clr_used entries (all 2^bpp when 0), as far as they fit before the
    // pixel data and in the file. 16, 24 and 32-bit files may carry one too; it is skipped.
    size_t stored = 0;
    if (h.bpp <= 8) {
        const size_t wanted = clr_used == 0 || clr_used > (1u << h.bpp) ? (size_t(1) << h.bpp) : clr_used;
        size_t room = off_bits > palette_at ? off_bits - palette_at : n - std::min(n, palette_at);
        room = std::min(room, n - std::min(n, palette_at));
        stored = std::min(wanted, room / entry);
        const std::vector<uint8_t> entries = bytes_at(picture, palette_at, stored * entry);
        stored = entries.size() / entry;
        h.palette.resize(stored * 3);
        for (size_t i = 0; i < stored; ++i) {
            const uint8_t* e = entries.data() + i * entry;
            h.palette[3 * i] = e[2], h.palette[3 * i + 1] = e[1], h.palette[3 * i + 2] = e[0];
        }
        // With no palette at all the indices stand for greys.
        if (h.palette.empty()) {
            const size_t count = size_t(1) << h.bpp;
            h.palette.resize(count * 3);
            for (size_t i = 0; i < count; ++i) {
                const uint8_t g = uint8_t(i * 255 / (count - 1));
                h.palette[3 * i] = h.palette[3 * i + 1] = h.palette[3 * i + 2] = g;
            }
        }
        const size_t count = h.palette.size() / 3;
        for (size_t i = 0; i < h.colours.size(); ++i) {
            const uint8_t* c = &h.palette[3 * (i < count ? i : 0)];
            const uint8_t rgbx[4] = {c[0], c[1], c[2], 255};
            std::memcpy(&h.colours[i], rgbx, 4);
        }
    }
    // The pixel data starts at its offset; a missing or impossible offset means right after
    // the palette.
    const size_t after_palette = palette_at + stored * entry;
    h.data_at = off_bits >= after_palette && off_bits <= n ? off_bits : after_palette;
    if (h.data_at > n) return bmp_failure("画素データがありません");
    return h;
}

// Writes one RGB pixel from a palette index.
inline void put_index(const Header& h, uint8_t index, uint8_t* out) { std::memcpy(out, &h.colours[index], 3); }

// A row of 8-bit palette indices as RGB pixels: four bytes written for each but the last, each
// pixel's fourth byte overwritten by the next pixel.
void expand_indices(const Header& h, const uint8_t* indices, uint32_t width, uint8_t* out) {
    if (width == 0) return;
    for (uint32_t x = 0; x + 1 < width; ++x) std::memcpy(out + size_t(x) * 3, &h.colours[indices[x]], 4);
    put_index(h, indices[width - 1], out + size_t(width - 1) * 3);
}

// One stored row (uncompressed) into RGB(A).
void convert_row(const Header& h, const Field* fields, uint8_t channels, const uint8_t* src, uint8_t* out) {
    const uint32_t w = h.width;
    switch (h.bpp) {
    case 8:
        if (channels == 3) {
            expand_indices(h, src, w, out);
        } else {
            for (uint32_t x = 0; x < w; ++x) std::memcpy(out + size_t(x) * 4, &h.colours[src[x]], 4);
        }
        break;
    case 1:
    case 2:
    case 4: {
        const unsigned per_byte = 8 / h.bpp, mask = (1u << h.bpp) - 1;
        for (uint32_t x = 0; x < w; ++x) {
            const unsigned shift = 8 - h.bpp * (x % per_byte + 1);
            put_index(h, uint8_t((src[x / per_byte] >> shift) & mask), out + size_t(x) * channels);
        }
        break;
    }
    case 24:
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* o = out + size_t(x) * channels;
            o[0] = src[3 * x + 2], o[1] = src[3 * x + 1], o[2] = src[3 * x];
        }
        break;
    default: {  // 16 or 32 bits through the masks
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t px = h.bpp == 16 ? le16(src + 2 * size_t(x)) : le32(src + 4 * size_t(x));
            uint8_t* o = out + size_t(x) * channels;
            for (int c = 0; c < 3; ++c) o[c] = fields[c].mask ? fields[c].scale(px) : 0;
            if (channels == 4) o[3] = fields[3].mask ? fields[3].scale(px) : 255;
        }
        break;
    }
    }
    if (channels == 4 && h.bpp != 16 && h.bpp != 32) {
        for (uint32_t x = 0; x < w; ++x) out[size_t(x) * 4 + 3] = 255;
    }
}

// The pixel data from its offset on, read front to back.
class DataReader {
public:
    DataReader(const PictureBytes& picture, uint64_t at) : stream_(picture, at) {}
    // Fills `dst` with up to `size` bytes; the count read.
    size_t take(uint8_t* dst, size_t size) { return stream_.take(dst, size); }
    // The next byte, or -1 at the end of the file.
    int byte() { return stream_.next_byte(); }

private:
    PictureStream stream_;
};

// An RLE4 or RLE8 stream decoded into one stored row of palette indices at a time. Pixels the
// stream never sets keep index 0, as ImageMagick draws them. A stream that the file cuts short
// (it ends before its end-of-bitmap code and before its last row) has lost the pixels from
// where it stops: they are drawn transparent, as the rows an uncompressed file lacks are.
class RleRows {
public:
    RleRows(const Header& h, DataReader& data)
        : four_(h.compression == kRle4), width_(h.width), height_(h.height), data_(data) {}

    // Walks the whole stream without drawing it: whether the file cuts it short.
    bool cut_short() {
        while (!ended_ && y_ < height_) step(nullptr);
        return cut_;
    }

    // Writes stored row `row` (rows are asked for in order) into `indices`, width bytes; the
    // number of its first pixels that the stream reached before the file cut it short (the whole
    // width unless it did).
    size_t next(uint32_t row, uint8_t* indices) {
        std::fill(indices, indices + width_, uint8_t(0));
        // A move (delta) may have put the stream past this row already, part way into a later one.
        while (!ended_ && y_ == row) step(indices);
        if (!cut_ || row < cut_y_) return size_t(width_);
        return row == cut_y_ ? size_t(std::min(cut_x_, width_)) : 0;
    }

private:
    void end(bool cut) {
        ended_ = true;
        cut_ = cut;
        cut_x_ = x_, cut_y_ = y_;
    }

    // One code of the stream, drawn into `indices` (when given) while it is on the row being made.
    void step(uint8_t* indices) {
        const int count = data_.byte(), value = data_.byte();
        if (count < 0 || value < 0) return end(true);
        // Pixels past the row's end are dropped.
        const auto room = [&](uint64_t n) { return x_ < width_ ? size_t(std::min<uint64_t>(n, width_ - x_)) : size_t(0); };
        if (count > 0) {
            const size_t n = indices ? room(uint64_t(count)) : 0;
            if (four_) {
                for (size_t k = 0; k < n; ++k) indices[x_ + k] = uint8_t(k % 2 ? value & 0x0F : value >> 4);
            } else if (n) {
                std::memset(indices + x_, value, n);
            }
            x_ += uint64_t(count);
            return;
        }
        if (value == 0) {  // end of line
            x_ = 0;
            ++y_;
        } else if (value == 1) {  // end of bitmap
            end(false);
        } else if (value == 2) {  // move right and up (forward in the stream)
            const int dx = data_.byte(), dy = data_.byte();
            if (dx < 0 || dy < 0) return end(true);
            x_ += uint64_t(dx);
            y_ += uint64_t(dy);
        } else {  // a literal run of `value` pixels, padded to an even number of bytes
            const size_t bytes = four_ ? (size_t(value) + 1) / 2 : size_t(value);
            uint8_t run[256];
            if (data_.take(run, bytes) != bytes) return end(true);
            const size_t n = indices ? room(uint64_t(value)) : 0;
            if (four_) {
                for (size_t k = 0; k < n; ++k) indices[x_ + k] = uint8_t(k % 2 ? run[k / 2] & 0x0F : run[k / 2] >> 4);
            } else if (n) {
                std::memcpy(indices + x_, run, n);
            }
            x_ += uint64_t(value);
            if (bytes & 1) data_.byte();
        }
    }

    bool four_;
    uint64_t width_, height_;
    DataReader& data_;
    uint64_t x_ = 0, y_ = 0;
    bool ended_ = false;
    bool cut_ = false;
    uint64_t cut_x_ = 0, cut_y_ = 0;  // where a cut stream stopped
};

class BmpRows final : public RowSource {
public:
    explicit BmpRows(const PictureBytes& picture) : picture_(picture) {}

    Status open() {
        const size_t n = size_t(std::min<uint64_t>(picture_.size(), SIZE_MAX));
        TAM_ASSIGN(h_, parse_header(picture_, n));
        const bool alpha = (h_.compression == kBitFields || h_.compression == kAlphaBitFields) && h_.masks[3] != 0;
        for (int c = 0; c < 4; ++c) fields_[c] = Field(h_.masks[c]);
        shape_.width = h_.width;
        shape_.height = h_.height;
        shape_.channels = alpha ? 4 : 3;
        shape_.bottom_up = !h_.top_down;
        rle_ = h_.compression == kRle4 || h_.compression == kRle8;
        stride_ = (uint64_t(h_.width) * h_.bpp + 31) / 32 * 4;
        // Uncompressed rows are read only as far as the file holds them: a short file never
        // costs its declared size in reading, and what it lost is drawn transparent.
        stored_rows_ = rle_ ? h_.height : uint32_t(std::min<uint64_t>(h_.height, (n - h_.data_at) / stride_));
        if (stored_rows_ < h_.height) shape_.channels = 4;
        // An RLE stream's length says nothing of the rows it draws: it is walked once, holding
        // nothing, to learn whether the file cuts it short.
        if (rle_) {
            DataReader data(picture_, h_.data_at);
            if (RleRows(h_, data).cut_short()) shape_.channels = 4;
        }
        return ok_status();
    }

    // One stored row (or row of indices), the palette and the stream's buffer.
    uint64_t working_bytes() const override {
        return (rle_ ? uint64_t(h_.width) : stride_) + kMiB + PictureStream::kBufferBytes;
    }

    Status start() override {
        if (stored_rows_ == 0) return failure();
        stored_ = PixelBuffer(rle_ ? size_t(h_.width) : size_t(stride_));
        data_ = std::make_unique<DataReader>(picture_, h_.data_at);
        if (rle_) rle_rows_ = std::make_unique<RleRows>(h_, *data_);
        return ok_status();
    }

    bool next_row(uint8_t* dst) override {
        if (next_ >= h_.height) return false;
        const uint32_t row = next_++;
        if (rle_) {
            const size_t reached = rle_rows_->next(row, stored_.data());
            if (shape_.channels == 3) {
                expand_indices(h_, stored_.data(), h_.width, dst);
                return true;
            }
            for (size_t x = 0; x < reached; ++x) std::memcpy(dst + x * 4, &h_.colours[stored_.data()[x]], 4);
            std::memset(dst + reached * 4, 0, (size_t(h_.width) - reached) * 4);
            return true;
        }
        if (row >= stored_rows_) {
            std::memset(dst, 0, row_bytes());
            return true;
        }
        if (data_->take(stored_.data(), stored_.size()) != stored_.size()) return false;
        convert_row(h_, fields_, shape_.channels, stored_.data(), dst);
        return true;
    }

    AppError failure() const override { return bmp_failure("画素データが途中で終わっています"); }

private:
    PictureBytes picture_;
    Header h_;
    Field fields_[4];
    bool rle_ = false;
    uint64_t stride_ = 0;
    uint32_t stored_rows_ = 0;  // rows in the file, the first ones of the order it stores them
    PixelBuffer stored_;
    std::unique_ptr<DataReader> data_;
    std::unique_ptr<RleRows> rle_rows_;
    uint32_t next_ = 0;
};

}  // namespace

Result<RowSourcePtr> open_bmp_rows(const PictureBytes& picture) { return open_rows<BmpRows>(picture); }

}  // namespace tamsorel
