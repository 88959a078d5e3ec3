// GIF through giflib: the first frame, drawn onto a transparent canvas of the logical screen's
// size, as RGBA. Only the records up to the first frame are read. The canvas is made whole
// before its rows are handed out (an interlaced frame comes in four passes).

#include "thumbnail/row_source.h"
#include "thumbnail/source_file.h"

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

int read_from_file(GifFileType* gif, GifByteType* buf, int size) {
    auto* file = static_cast<std::FILE*>(gif->UserData);
    return int(std::fread(buf, 1, size_t(size), file));
}

// Draws the first frame onto `canvas` (screen_w × screen_h RGBA pixels, all transparent).
Status draw_first_frame(GifFileType* gif, uint8_t* canvas, uint32_t screen_w, uint32_t screen_h) {
    int transparent = -1;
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
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return gif_failure(gif->Error);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_failure(gif->Error);
        const GifImageDesc& desc = gif->Image;
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map) return thumbnail_failure("GIF: カラーマップがありません");
        if (desc.Width <= 0 || desc.Height <= 0) return thumbnail_failure("GIF: フレームの大きさが不正です");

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
        for (int row : order) {
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_failure(gif->Error);
            const int64_t cy = int64_t(desc.Top) + row;
            if (cy < 0 || cy >= int64_t(screen_h)) continue;
            uint8_t* out = canvas + size_t(cy) * screen_w * 4;
            for (int x = 0; x < desc.Width; ++x) {
                const int64_t cx = int64_t(desc.Left) + x;
                if (cx < 0 || cx >= int64_t(screen_w)) continue;
                const int index = line[size_t(x)];
                if (index == transparent || index >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[index];
                uint8_t* px = out + size_t(cx) * 4;
                px[0] = c.Red;
                px[1] = c.Green;
                px[2] = c.Blue;
                px[3] = 255;
            }
        }
        return ok_status();
    }
}

class GifRows final : public RowSource {
public:
    Status open(const std::filesystem::path& path) {
        TAM_ASSIGN(file_, open_source_file(path));
        int err = 0;
        gif_.reset(DGifOpen(file_.get(), read_from_file, &err));
        if (!gif_) return gif_failure(err);
        shape_.width = uint32_t(gif_->SWidth);
        shape_.height = uint32_t(gif_->SHeight);
        shape_.channels = 4;
        return ok_status();
    }

    // The canvas, and giflib's tables and one line of the frame with its row order (a frame is
    // at most 65 535 pixels on a side).
    uint64_t working_bytes() const override { return uint64_t(row_bytes()) * shape_.height + 2 * kMiB; }

    Status start() override {
        // The canvas starts transparent, and only the rows the first frame covers take memory.
        canvas_ = PixelBuffer::zeroed(row_bytes() * shape_.height);
        return draw_first_frame(gif_.get(), canvas_.data(), shape_.width, shape_.height);
    }

    bool next_row(uint8_t* dst) override {
        if (next_ >= shape_.height) return false;
        std::memcpy(dst, canvas_.data() + size_t(next_++) * row_bytes(), row_bytes());
        return true;
    }

    AppError failure() const override { return thumbnail_failure("GIF: 画像を読めません"); }

private:
    UniqueFile file_;
    UniqueGif gif_;
    PixelBuffer canvas_;
    uint32_t next_ = 0;
};

}  // namespace

Result<RowSourcePtr> open_gif_rows(const std::filesystem::path& path) { return open_rows<GifRows>(path); }

}  // namespace tamsorel
