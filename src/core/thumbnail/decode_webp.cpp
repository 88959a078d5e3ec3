// WebP through libwebp: a still picture as RGB or RGBA (as it has alpha or not); an animation
// as its first frame on the full canvas, RGBA. A still picture wanted smaller is drawn by
// libwebp's scaler straight at that size; otherwise it is fed to libwebp's incremental decoder a
// piece of the file at a time, and each finished row is handed out. A large lossless picture is
// decoded a row at a time by lossless_webp.h instead. Only the chunks the picture is drawn from
// are read (webp_chunks.h), and only once their memory is reserved.

#include "thumbnail/lossless_webp.h"
#include "thumbnail/row_source.h"
#include "thumbnail/webp_chunks.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

namespace tamsorel {
namespace {

std::string status_text(VP8StatusCode s) {
    switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return "メモリ不足";
    case VP8_STATUS_INVALID_PARAM: return "不正な引数";
    case VP8_STATUS_BITSTREAM_ERROR: return "ビットストリームが壊れています";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "対応していない機能です";
    case VP8_STATUS_SUSPENDED: return "中断されました";
    case VP8_STATUS_USER_ABORT: return "中止されました";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "データが足りません";
    default: return "デコードに失敗しました";
    }
}

// The most of its own pixels libwebp's lossless decoder is left to keep.
constexpr uint64_t kLosslessWholeBytes = 64 * kMiB;

struct StillFeatures {
    uint32_t width = 0, height = 0;
    bool alpha = false, animation = false, lossless = false;
};

Result<StillFeatures> read_features(const HeldBytes& header) {
    WebPBitstreamFeatures features;
    VP8StatusCode status = WebPGetFeatures(header.data(), header.size(), &features);
    if (status != VP8_STATUS_OK) return thumbnail_failure("WebP: " + status_text(status));
    if (features.width <= 0 || features.height <= 0) return thumbnail_failure("WebP: 大きさが不正です");
    return StillFeatures{uint32_t(features.width), uint32_t(features.height), features.has_alpha != 0,
                         features.has_animation != 0, features.format == 2};
}

// The bytes of a still picture's header chunks and the start of its picture chunk: enough for
// libwebp to tell its size and kind.
constexpr uint32_t kHeaderPayloadBytes = 64;
constexpr uint64_t kHeaderReadBytes = 12 + 8 + kVp8xBytes + 8 + kHeaderPayloadBytes;

// How far past its chunk's declared size libwebp's lossless decoder is given the stream: it
// reads on to the RIFF's end, and an encoder's stream that runs past its chunk does so by a pad
// byte or a few; this keeps a file's trailing chunks out of memory.
constexpr uint64_t kTrailingBytes = 64 * 1024;

// Output memory for the incremental decoder, which writes every row at its place in a buffer
// of the whole picture: rows the resize has taken are handed back to the system, so only the
// rows in flight and one piece of taken ones are ever resident. They go back in pieces of
// 8 MiB, as each call costs every core a flush of its address cache.
class RowMemory {
public:
    explicit RowMemory(size_t size) : size_(size) {
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) base_ = static_cast<uint8_t*>(p);
    }
    RowMemory(const RowMemory&) = delete;
    RowMemory& operator=(const RowMemory&) = delete;
    ~RowMemory() {
        if (base_) ::munmap(base_, size_);
    }
    uint8_t* data() const { return base_; }
    size_t size() const { return size_; }
    // Gives back the whole pages below `offset` once they make a piece; they are never read again.
    void release_below(size_t offset) {
        static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t end = offset / page * page;
        if (end < released_ + kReleasePiece) return;
        ::madvise(base_ + released_, end - released_, MADV_DONTNEED);
        released_ = end;
    }

private:
    static constexpr size_t kReleasePiece = 8 * kMiB;
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t released_ = 0;
};

struct IDecoderDelete {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

// A still picture's rows, top to bottom: drawn at a smaller size by libwebp's scaler, or
// decoded as far as the file fed so far allows.
class WebPRows final : public RowSource {
public:
    WebPRows(const PictureBytes& picture, const WebPLayout& layout, const StillFeatures& f)
        : picture_(picture), layout_(layout), file_size_(compact_webp_bytes(layout, trailing(f.lossless))),
          mode_(f.alpha ? MODE_RGBA : MODE_RGB), width_(f.width), height_(f.height),
          stride_(size_t(f.width) * (f.alpha ? 4 : 3)), lossless_(f.lossless), feed_(feed_bytes(file_size_, f.height)) {
        shape_.width = f.width;
        shape_.height = f.height;
        shape_.channels = f.alpha ? 4 : 3;
    }

    // libwebp's scaler averages a lossless picture's colours weighted by their alpha, as the
    // resize does; a lossy one's it averages before its alpha plane is applied, so the colour
    // under transparent pixels would bleed: that one keeps the resize.
    bool draw_at(uint32_t width, uint32_t height) override {
        if (!lossless_ && mode_ == MODE_RGBA) return false;
        scaled_ = true;
        shape_.width = width;
        shape_.height = height;
        stride_ = size_t(width) * shape_.channels;
        return true;
    }

    // The picture's chunks, read at the start, and the output rows: a piece of them may hold many
    // rows, so the decoder can run ahead of the reader by a whole picture (drawn smaller, the
    // output is that size).
    // Beside them libwebp keeps a lossy picture's alpha plane whole, a lossless picture's
    // pixels whole at four bytes each, and a few rows of its scaler's sums.
    uint64_t working_bytes() const override {
        const uint64_t pixels = uint64_t(width_) * height_;
        const uint64_t own = lossless_ ? 4 * pixels : (mode_ == MODE_RGBA ? pixels : 0);
        const uint64_t scaler = scaled_ ? uint64_t(shape_.width) * shape_.channels * 16 : 0;
        return file_size_ + uint64_t(stride_) * shape_.height + own + scaler + uint64_t(width_) * 64 + kMiB;
    }

    Status start() override {
        TAM_ASSIGN(file_, read_compact_webp(picture_, layout_, trailing(lossless_), reservation()));
        if (scaled_) return draw_scaled();
        out_ = std::make_unique<RowMemory>(stride_ * height_);
        if (!out_->data()) return thumbnail_failure("画像のメモリを確保できません");
        dec_.reset(WebPINewRGB(mode_, out_->data(), out_->size(), int(stride_)));
        if (!dec_) return thumbnail_failure("WebP: デコーダを初期化できません");
        return ok_status();
    }

    AppError failure() const override {
        // Still waiting for data when the file ended: it is cut short.
        if (status_ == VP8_STATUS_SUSPENDED || status_ == VP8_STATUS_OK) {
            return thumbnail_failure("WebP: " + status_text(VP8_STATUS_NOT_ENOUGH_DATA));
        }
        return thumbnail_failure("WebP: " + status_text(status_));
    }

    bool next_row(uint8_t* dst) override {
        if (scaled_) {
            if (next_ >= shape_.height) return false;
            std::memcpy(dst, drawn_.data() + size_t(next_++) * stride_, stride_);
            return true;
        }
        while (next_ >= ready_) {
            if (next_ >= height_ || fed_ >= file_.size()) return false;
            fed_ = std::min(file_.size(), fed_ + feed_);
            status_ = WebPIUpdate(dec_.get(), file_.data(), fed_);
            if (status_ != VP8_STATUS_OK && status_ != VP8_STATUS_SUSPENDED) return false;
            int last_y = 0;
            if (WebPIDecGetRGB(dec_.get(), &last_y, nullptr, nullptr, nullptr) && last_y > 0) {
                ready_ = std::min(uint32_t(last_y), height_);
            }
        }
        std::memcpy(dst, out_->data() + size_t(next_) * stride_, stride_);
        ++next_;
        out_->release_below(size_t(next_) * stride_);
        return true;
    }

private:
    static uint64_t trailing(bool lossless) { return lossless ? kTrailingBytes : 0; }

    // The whole picture at the smaller size, in one call: its memory is that of the output.
    Status draw_scaled() {
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return thumbnail_failure("WebP: デコーダを初期化できません");
        config.options.use_scaling = 1;
        config.options.scaled_width = int(shape_.width);
        config.options.scaled_height = int(shape_.height);
        drawn_ = PixelBuffer(stride_ * shape_.height);
        config.output.colorspace = mode_;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = drawn_.data();
        config.output.u.RGBA.stride = int(stride_);
        config.output.u.RGBA.size = drawn_.size();
        status_ = WebPDecode(file_.data(), file_.size(), &config);
        WebPFreeDecBuffer(&config.output);
        if (status_ != VP8_STATUS_OK) return failure();
        return ok_status();
    }

    // Pieces of about the bytes of 64 rows: a picture that compresses well still comes out a
    // band at a time, and a lossless picture, whose decoder goes back to its last checkpoint
    // (every 16 rows) when it runs out of data, is decoded again only in small part.
    static size_t feed_bytes(size_t file_size, uint32_t height) {
        return std::max<size_t>(512, size_t(uint64_t(file_size) * 64 / height));
    }

    PictureBytes picture_;
    WebPLayout layout_;
    uint64_t file_size_;  // of the compact file read at the start
    HeldBytes file_;
    WEBP_CSP_MODE mode_;
    uint32_t width_, height_;  // the picture's own size
    size_t stride_;            // of an output row
    bool lossless_;
    bool scaled_ = false;
    PixelBuffer drawn_;  // the picture drawn smaller
    std::unique_ptr<RowMemory> out_;
    std::unique_ptr<WebPIDecoder, IDecoderDelete> dec_;
    size_t fed_ = 0;
    uint32_t ready_ = 0, next_ = 0;
    size_t feed_;
    VP8StatusCode status_ = VP8_STATUS_OK;
};

AppError first_frame_unreadable() { return thumbnail_failure("WebP: 最初のフレームを読めません"); }

// The first frame of an animation on its canvas. The first frame always starts from a
// transparent canvas and is not blended, so only the frame itself is read, decoded and kept; the
// rest of the canvas is transparent and made as it is handed out.
class AnimationRows final : public RowSource {
public:
    AnimationRows(const PictureBytes& picture, const WebPLayout& layout) : picture_(picture), layout_(layout) {
        shape_.width = layout.canvas_width;
        shape_.height = layout.canvas_height;
        shape_.channels = 4;
    }

    // Reads the first frame's place and kind from its headers; no pixel yet.
    Status open() {
        if (!layout_.frame) return first_frame_unreadable();
        TAM_ASSIGN(const FramePlacement place, read_frame_placement(picture_, *layout_.frame));
        auto frame = read_frame_layout(picture_, layout_);
        if (!frame.ok() || !frame->image) return first_frame_unreadable();
        frame_ = *frame;
        x_ = place.x, y_ = place.y, frame_w_ = place.width, frame_h_ = place.height;
        if (uint64_t(x_) + frame_w_ > shape_.width || uint64_t(y_) + frame_h_ > shape_.height) return first_frame_unreadable();
        lossless_ = frame_.lossless;
        alpha_ = frame_.alpha.has_value() || lossless_;
        return ok_status();
    }

    // The frame's chunks and the decoded frame; beside them libwebp keeps a lossy frame's alpha
    // plane whole, and a lossless frame's pixels whole at four bytes each.
    uint64_t working_bytes() const override {
        const uint64_t pixels = uint64_t(frame_w_) * frame_h_;
        const uint64_t own = lossless_ ? 4 * pixels : (alpha_ ? pixels : 0);
        return frame_bitstream_bytes(frame_) + 4 * pixels + own + uint64_t(frame_w_) * 64 + kMiB;
    }

    Status start() override {
        auto bitstream = read_frame_bitstream(picture_, frame_, reservation());
        if (!bitstream.ok()) return first_frame_unreadable();
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(bitstream->data(), bitstream->size(), &features) != VP8_STATUS_OK ||
            uint32_t(features.width) != frame_w_ || uint32_t(features.height) != frame_h_) {
            return first_frame_unreadable();
        }
        frame_px_ = PixelBuffer(size_t(frame_w_) * frame_h_ * 4);
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return thumbnail_failure("WebP: デコーダを初期化できません");
        config.output.colorspace = MODE_RGBA;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = frame_px_.data();
        config.output.u.RGBA.stride = int(frame_w_ * 4);
        config.output.u.RGBA.size = frame_px_.size();
        const VP8StatusCode status = WebPDecode(bitstream->data(), bitstream->size(), &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK) return first_frame_unreadable();
        return ok_status();
    }

    bool next_row(uint8_t* dst) override {
        if (next_ >= shape_.height) return false;
        const uint32_t y = next_++;
        if (y < y_ || y >= y_ + frame_h_) {
            std::memset(dst, 0, row_bytes());
            return true;
        }
        const size_t left = size_t(x_) * 4, middle = size_t(frame_w_) * 4;
        std::memset(dst, 0, left);
        std::memcpy(dst + left, frame_px_.data() + size_t(y - y_) * middle, middle);
        std::memset(dst + left + middle, 0, row_bytes() - left - middle);
        return true;
    }

    AppError failure() const override { return first_frame_unreadable(); }

private:
    PictureBytes picture_;
    WebPLayout layout_;
    WebPLayout frame_;  // the first frame's own chunks
    uint32_t x_ = 0, y_ = 0, frame_w_ = 0, frame_h_ = 0;
    bool lossless_ = false, alpha_ = false;
    PixelBuffer frame_px_;
    uint32_t next_ = 0;
};

}  // namespace

Result<RowSourcePtr> open_webp_rows(const PictureBytes& picture) {
    TAM_ASSIGN(const WebPLayout layout, read_webp_layout(picture));
    if (layout.vp8x && (layout.vp8x_flags & 0x02)) {
        auto rows = std::make_unique<AnimationRows>(picture, layout);
        TAM_TRY(rows->open());
        return RowSourcePtr(std::move(rows));
    }
    // The header chunks are small (the extended header is refused at any other size than its
    // own), so this read holds a few hundred bytes, before anything is reserved.
    ByteAllowance header_bytes(kHeaderReadBytes);
    TAM_ASSIGN(const HeldBytes header, read_compact_webp(picture, layout, 0, header_bytes, kHeaderPayloadBytes));
    TAM_ASSIGN(StillFeatures f, read_features(header));
    if (f.animation) return first_frame_unreadable();
    f.alpha = f.alpha || layout.alpha.has_value();  // the header read leaves the alpha plane out
    // libwebp's lossless decoder keeps the whole picture at four bytes a pixel: a large one is
    // decoded here a row at a time instead.
    if (f.lossless && 4 * uint64_t(f.width) * f.height > kLosslessWholeBytes) {
        return open_lossless_webp_rows(picture, layout.image->at);
    }
    return RowSourcePtr(std::make_unique<WebPRows>(picture, layout, f));
}

}  // namespace tamsorel
