#include "thumbnail/lossless_webp.h"

#include "thumbnail/lossless_bits.h"
#include "thumbnail/lossless_entropy.h"
#include "thumbnail/lossless_transforms.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

AppError broken() { return thumbnail_failure("WebP: ビットストリームが壊れています"); }
AppError cut_short() { return thumbnail_failure("WebP: データが足りません"); }

struct StreamShape {
    uint32_t width = 0, height = 0;
    bool alpha = false;
};

// The stream's signature, size, alpha and version.
bool read_stream_shape(BitReader& br, StreamShape& shape) {
    if (br.read(8) != 0x2f) return false;
    shape.width = br.read(14) + 1;
    shape.height = br.read(14) + 1;
    shape.alpha = br.read(1) != 0;
    return br.read(3) == 0 && !br.ran_out();
}

// The transforms, then the main picture's header and codes. Read twice: first measured, keeping
// nothing, so that what the decode holds is known before it is reserved; then in earnest.
class HeaderReader {
public:
    HeaderReader(BitReader& br, bool measure) : br_(br), measure_(measure) {}

    bool read(const StreamShape& shape, std::vector<Transform>& transforms, EntropyImage& image, PictureCost& cost,
              uint64_t code_limit, uint32_t& coded_width) {
        uint32_t xsize = shape.width;
        int seen = 0;
        while (br_.read(1)) {
            Transform t;
            t.type = int(br_.read(2));
            if (seen & (1 << t.type)) return false;
            seen |= 1 << t.type;
            t.width = xsize;
            if (t.type == kPredictor || t.type == kCrossColour) {
                t.bits = 2 + int(br_.read(3));
                if (!sub_image(subsampled(xsize, t.bits), subsampled(shape.height, t.bits), t.data, cost)) return false;
                if (t.type == kPredictor) cost.kept_pixels += xsize;  // the row above
            } else if (t.type == kColourIndexing) {
                const uint32_t colours = br_.read(8) + 1;
                t.bits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
                std::vector<uint32_t> palette;
                if (!sub_image(colours, 1, palette, cost)) return false;
                cost.kept_pixels += 256;
                if (!measure_) {
                    t.data.assign(size_t(1) << (8 >> t.bits), 0);
                    for (size_t i = 0; i < palette.size(); ++i) t.data[i] = i ? add_pixels(palette[i], t.data[i - 1]) : palette[i];
                }
                xsize = subsampled(xsize, t.bits);
            }
            transforms.push_back(std::move(t));
        }
        coded_width = xsize;
        const auto kind = measure_ ? EntropyImage::Kind::kMainMeasured : EntropyImage::Kind::kMain;
        return image.read(br_, xsize, shape.height, kind, cost, code_limit);
    }

private:
    bool sub_image(uint32_t w, uint32_t h, std::vector<uint32_t>& out, PictureCost& cost) {
        cost.kept_pixels += uint64_t(w) * h;
        return measure_ ? measure_sub_image(br_, w, h) : read_sub_image(br_, w, h, out);
    }

    BitReader& br_;
    bool measure_;
};

// ARGB pixels (one number each) as bytes R, G, B (and A). On a little-endian machine each
// pixel's bytes reversed, then shifted past the alpha or given it back, are those bytes in order.
void write_rgba(const uint32_t* argb, uint32_t n, uint8_t* out) {
    for (uint32_t x = 0; x < n; ++x) {
        const uint32_t v = argb[x];
        if constexpr (std::endian::native == std::endian::little) {
            const uint32_t bytes = (__builtin_bswap32(v) >> 8) | (v & 0xff000000u);
            std::memcpy(out + 4 * size_t(x), &bytes, 4);
        } else {
            uint8_t* px = out + 4 * size_t(x);
            px[0] = uint8_t(v >> 16), px[1] = uint8_t(v >> 8), px[2] = uint8_t(v), px[3] = uint8_t(v >> 24);
        }
    }
}
void write_rgb(const uint32_t* argb, uint32_t n, uint8_t* out) {
    uint32_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four bytes for each pixel's three, the fourth overwritten by the next pixel's; the last
        // pixel is written on its own.
        for (; x + 1 < n; ++x) {
            const uint32_t bytes = __builtin_bswap32(argb[x]) >> 8;
            std::memcpy(out + 3 * size_t(x), &bytes, 4);
        }
    }
    for (; x < n; ++x) {
        uint8_t* px = out + 3 * size_t(x);
        px[0] = uint8_t(argb[x] >> 16), px[1] = uint8_t(argb[x] >> 8), px[2] = uint8_t(argb[x]);
    }
}

// The memory of the decode beside its rows: the reader's buffer, the ring of pixels copies reach
// back into, the transforms' and the choice's pictures, the codes of the groups used and the
// groups' places, one row being turned back, and the tables of one picture inside the stream
// while it is read.
uint64_t decode_bytes(const StreamShape& shape, uint32_t coded_width, const PictureCost& cost) {
    const uint64_t ring = 4 * ring_pixels(coded_width, uint64_t(coded_width) * shape.height);
    // Per group used: its five tables' places, kept and while read; per group: its place among them.
    const uint64_t codes = sizeof(CodeEntry) * cost.code_entries + 96 * cost.groups_used + 8 * cost.groups;
    return BitReader::kBufferBytes + ring + 4 * cost.kept_pixels + codes + 4 * uint64_t(shape.width) + kMiB;
}

class LosslessRows final : public RowSource {
public:
    LosslessRows(const PictureBytes& picture, uint64_t at, const StreamShape& stream, uint32_t coded_width,
                 const PictureCost& cost)
        : picture_(picture), at_(at), stream_(stream), coded_width_(coded_width), cost_(cost) {
        shape_.width = stream.width;
        shape_.height = stream.height;
        shape_.channels = stream.alpha ? 4 : 3;
    }

    uint64_t working_bytes() const override { return decode_bytes(stream_, coded_width_, cost_); }

    Status start() override {
        br_ = std::make_unique<BitReader>(picture_, at_);
        StreamShape again;
        PictureCost cost;
        uint32_t coded_width = 0;
        if (!read_stream_shape(*br_, again) ||
            !HeaderReader(*br_, false).read(again, transforms_, image_, cost, cost_.code_entries, coded_width)) {
            return failure();
        }
        // The file changed since it was measured: what was reserved no longer fits it.
        if (again.width != stream_.width || again.height != stream_.height || coded_width != coded_width_ ||
            cost.kept_pixels > cost_.kept_pixels || cost.groups > cost_.groups) {
            return broken();
        }
        row_.assign(shape_.width, 0);
        return ok_status();
    }

    bool next_row(uint8_t* dst) override {
        if (next_ >= shape_.height) return false;
        const uint64_t first = uint64_t(next_) * coded_width_;
        if (!image_.decode_until(*br_, first + coded_width_)) return false;
        image_.copy_out(first, coded_width_, row_.data());
        for (size_t i = transforms_.size(); i-- > 0;) transforms_[i].undo(next_, row_.data());
        if (shape_.channels == 4) {
            write_rgba(row_.data(), shape_.width, dst);
        } else {
            write_rgb(row_.data(), shape_.width, dst);
        }
        ++next_;
        return true;
    }

    AppError failure() const override { return br_ && br_->ran_out() ? cut_short() : broken(); }

private:
    PictureBytes picture_;
    uint64_t at_;
    StreamShape stream_;
    uint32_t coded_width_;
    PictureCost cost_;  // measured before the reservation
    std::unique_ptr<BitReader> br_;
    std::vector<Transform> transforms_;
    EntropyImage image_;
    std::vector<uint32_t> row_;
    uint32_t next_ = 0;
};

}  // namespace

Result<RowSourcePtr> open_lossless_webp_rows(const PictureBytes& picture, uint64_t at) {
    PictureCost cost;
    StreamShape shape;
    uint32_t coded_width = 0;
    {
        BitReader br(picture, at);
        if (!read_stream_shape(br, shape)) return br.ran_out() ? cut_short() : broken();
        std::vector<Transform> transforms;
        EntropyImage image;
        if (!HeaderReader(br, true).read(shape, transforms, image, cost, 0, coded_width)) {
            return br.ran_out() ? cut_short() : broken();
        }
    }
    return RowSourcePtr(std::make_unique<LosslessRows>(picture, at, shape, coded_width, cost));
}

}  // namespace tamsorel
