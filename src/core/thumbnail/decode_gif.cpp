// GIF through giflib: the first frame on a transparent canvas of the logical screen's size, as
// RGBA. Only the records up to the first frame are read. The frame is decoded whole before its
// rows are handed out (an interlaced frame comes in four passes), and only the part of it that
// lies on the screen is kept: a screen may declare far more than its frame covers.

#include "metadata/picture_stream.h"
#include "thumbnail/row_source.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tamsorel {
namespace {

struct GifCloser {
    void operator()(GifFileType* g) const {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};
using UniqueGif = std::unique_ptr<GifFileType, GifCloser>;

AppError gif_failure(int code) {
    const char* text = GifErrorString(code);
    return thumbnail_failure(std::string("GIF: ") + (text ? text : "デコードに失敗しました"));
}

// giflib's bytes, pulled from the picture.
int read_from_picture(GifFileType* gif, GifByteType* buf, int size) {
    if (size <= 0) return 0;
    return int(static_cast<PictureStream*>(gif->UserData)->take(buf, size_t(size)));
}

// The first frame's descriptor, palette and transparent index: the records before its pixels.
struct FirstFrame {
    GifImageDesc desc{};
    const ColorMapObject* map = nullptr;
    int transparent = -1;
};

Result<FirstFrame> read_first_frame_header(GifFileType* gif) {
    FirstFrame frame;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return gif_failure(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) return thumbnail_failure("GIF: フレームがありません");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return gif_failure(gif->Error);
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb{};
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) frame.transparent = gcb.TransparentColor;
            }
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return gif_failure(gif->Error);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_failure(gif->Error);
        frame.desc = gif->Image;
        frame.map = frame.desc.ColorMap ? frame.desc.ColorMap : gif->SColorMap;
        if (!frame.map) return thumbnail_failure("GIF: カラーマップがありません");
        if (frame.desc.Width <= 0 || frame.desc.Height <= 0) return thumbnail_failure("GIF: フレームの大きさが不正です");
        return frame;
    }
}

// The part of the screen a frame covers, [x0, x1) × [y0, y1); empty when it lies outside.
struct Covered {
    uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    size_t width() const { return x1 - x0; }
    size_t height() const { return y1 - y0; }
};

Covered covered_by(const GifImageDesc& desc, uint32_t screen_w, uint32_t screen_h) {
    const auto clip = [](int64_t v, uint32_t limit) { return uint32_t(std::clamp<int64_t>(v, 0, limit)); };
    Covered c;
    c.x0 = clip(desc.Left, screen_w);
    c.x1 = std::max(c.x0, clip(int64_t(desc.Left) + desc.Width, screen_w));
    c.y0 = clip(desc.Top, screen_h);
    c.y1 = std::max(c.y0, clip(int64_t(desc.Top) + desc.Height, screen_h));
    return c;
}

// Decodes the frame's pixels into `pixels` (the covered part, RGBA, every byte written:
// transparent indices and indices past the palette as transparent black).
Status draw_frame(GifFileType* gif, const FirstFrame& frame, const Covered& covered, uint8_t* pixels) {
    const GifImageDesc& desc = frame.desc;
    std::vector<GifPixelType> line(size_t(desc.Width));
    // Interlaced frames deliver their rows in four passes.
    std::vector<int> order;
    order.reserve(size_t(desc.Height));
    if (desc.Interlace) {
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) order.push_back(y);
        }
    } else {
        for (int y = 0; y < desc.Height; ++y) order.push_back(y);
    }
    const ColorMapObject* map = frame.map;
    for (int row : order) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_failure(gif->Error);
        const int64_t cy = int64_t(desc.Top) + row;
        if (cy < covered.y0 || cy >= covered.y1) continue;
        uint8_t* px = pixels + size_t(cy - covered.y0) * covered.width() * 4;
        for (uint32_t cx = covered.x0; cx < covered.x1; ++cx, px += 4) {
            const int index = line[size_t(int64_t(cx) - desc.Left)];
            if (index == frame.transparent || index >= map->ColorCount) {
                std::memset(px, 0, 4);
                continue;
            }
            const GifColorType& c = map->Colors[index];
            px[0] = c.Red;
            px[1] = c.Green;
            px[2] = c.Blue;
            px[3] = 255;
        }
    }
    return ok_status();
}

class GifRows final : public RowSource {
public:
    explicit GifRows(const PictureBytes& picture) : stream_(picture) {}

    Status open() {
        int err = 0;
        gif_.reset(DGifOpen(&stream_, read_from_picture, &err));
        if (!gif_) return gif_failure(err);
        shape_.width = uint32_t(gif_->SWidth);
        shape_.height = uint32_t(gif_->SHeight);
        shape_.channels = 4;
        TAM_ASSIGN(frame_, read_first_frame_header(gif_.get()));
        covered_ = covered_by(frame_.desc, shape_.width, shape_.height);
        return ok_status();
    }

    // The part of the screen the frame covers, and giflib's tables and one line of the frame
    // with its row order (a frame is at most 65 535 pixels on a side), and the stream's buffer.
    // The rest of the screen is transparent and made as it is handed out.
    uint64_t working_bytes() const override {
        return uint64_t(covered_.width()) * covered_.height() * 4 + 2 * kMiB + PictureStream::kBufferBytes;
    }

    Status start() override {
        pixels_ = PixelBuffer(covered_.width() * covered_.height() * 4);
        return draw_frame(gif_.get(), frame_, covered_, pixels_.data());
    }

    bool next_row(uint8_t* dst) override {
        if (next_ >= shape_.height) return false;
        const uint32_t y = next_++;
        if (y < covered_.y0 || y >= covered_.y1) {
            std::memset(dst, 0, row_bytes());
            return true;
        }
        const size_t left = size_t(covered_.x0) * 4, middle = covered_.width() * 4;
        std::memset(dst, 0, left);
        std::memcpy(dst + left, pixels_.data() + size_t(y - covered_.y0) * middle, middle);
        std::memset(dst + left + middle, 0, row_bytes() - left - middle);
        return true;
    }

    AppError failure() const override { return thumbnail_failure("GIF: 画像を読めません"); }

private:
    PictureStream stream_;
    UniqueGif gif_;
    FirstFrame frame_;
    Covered covered_;
    PixelBuffer pixels_;
    uint32_t next_ = 0;
};

}  // namespace

Result<RowSourcePtr> open_gif_rows(const PictureBytes& picture) { return open_rows<GifRows>(picture); }

}  // namespace tamsorel
