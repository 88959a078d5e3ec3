// WebP through libwebp: a still picture as RGB or RGBA (as it has alpha or not); an animation
// as its first frame on the full canvas, RGBA. A thumbnail of a still picture feeds the file to
// libwebp's incremental decoder a piece at a time and hands each finished row to the resize.

#include "thumbnail/decoders.h"
#include "thumbnail/fitted_resize.h"
#include "thumbnail/source_file.h"

#include <webp/decode.h>
#include <webp/demux.h>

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

struct AnimDecoderDelete {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

Result<DecodedImage> decode_animation(const FileBytes& file, uint32_t canvas_w, uint32_t canvas_h) {
    // The decoder keeps the canvas (and a copy of it) while it works, so both count.
    TAM_TRY(checked_buffer_size(canvas_w, canvas_h, 8));
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return thumbnail_failure("WebP: デコーダを初期化できません");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData data{file.data(), file.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> dec(WebPAnimDecoderNew(&data, &options));
    if (!dec) return thumbnail_failure("WebP: アニメーションを読めません");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return thumbnail_failure("WebP: アニメーションを読めません");
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame) {
        return thumbnail_failure("WebP: 最初のフレームを読めません");
    }
    TAM_ASSIGN(DecodedImage img, allocate_image(info.canvas_width, info.canvas_height, 4, SampleType::U8));
    std::memcpy(img.data.data(), frame, img.data.size());
    return img;
}

// Output memory for the incremental decoder, which writes every row at its place in a buffer
// of the whole picture: rows the resize has taken are handed back to the system, so only the
// rows in flight are ever resident.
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
    // Gives back the whole pages below `offset`; they are never read again.
    void release_below(size_t offset) {
        static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t end = offset / page * page;
        if (end <= released_) return;
        ::madvise(base_ + released_, end - released_, MADV_DONTNEED);
        released_ = end;
    }

private:
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t released_ = 0;
};

struct IDecoderDelete {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

// A still picture's rows, top to bottom, decoded as far as the file fed so far allows.
class WebPRows {
public:
    WebPRows(FileBytes file, uint32_t width, uint32_t height, uint8_t channels)
        : file_(std::move(file)), mode_(channels == 4 ? MODE_RGBA : MODE_RGB), height_(height),
          stride_(size_t(width) * channels), out_(stride_ * height), feed_(feed_bytes(file_.size(), height)) {}

    bool start() {
        if (!out_.data()) return false;
        dec_.reset(WebPINewRGB(mode_, out_.data(), out_.size(), int(stride_)));
        return dec_ != nullptr;
    }

    bool next_row(uint8_t* dst) {
        while (next_ >= ready_) {
            if (fed_ >= file_.size()) return false;
            fed_ = std::min(file_.size(), fed_ + feed_);
            status_ = WebPIUpdate(dec_.get(), file_.data(), fed_);
            if (status_ != VP8_STATUS_OK && status_ != VP8_STATUS_SUSPENDED) return false;
            int last_y = 0;
            if (WebPIDecGetRGB(dec_.get(), &last_y, nullptr, nullptr, nullptr) && last_y > 0) {
                ready_ = std::min(uint32_t(last_y), height_);
            }
        }
        std::memcpy(dst, out_.data() + size_t(next_) * stride_, stride_);
        ++next_;
        out_.release_below(size_t(next_) * stride_);
        return true;
    }

    VP8StatusCode status() const { return status_; }

private:
    // Pieces of about the bytes of 64 rows: a picture that compresses well still comes out a
    // band at a time, and a lossless picture, whose decoder goes back to its last checkpoint
    // (every 16 rows) when it runs out of data, is decoded again only in small part.
    static size_t feed_bytes(size_t file_size, uint32_t height) {
        return std::max<size_t>(512, size_t(uint64_t(file_size) * 64 / height));
    }

    FileBytes file_;
    WEBP_CSP_MODE mode_;
    uint32_t height_;
    size_t stride_;
    RowMemory out_;
    std::unique_ptr<WebPIDecoder, IDecoderDelete> dec_;
    size_t fed_ = 0;
    uint32_t ready_ = 0, next_ = 0;
    size_t feed_;
    VP8StatusCode status_ = VP8_STATUS_OK;
};

struct StillFeatures {
    uint32_t width = 0, height = 0;
    bool alpha = false, animation = false;
};

Result<StillFeatures> read_features(const FileBytes& file) {
    WebPBitstreamFeatures features;
    VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
    if (status != VP8_STATUS_OK) return thumbnail_failure("WebP: " + status_text(status));
    if (features.width <= 0 || features.height <= 0) return thumbnail_failure("WebP: 大きさが不正です");
    return StillFeatures{uint32_t(features.width), uint32_t(features.height), features.has_alpha != 0,
                         features.has_animation != 0};
}

}  // namespace

Result<DecodedImage> decode_webp(const std::filesystem::path& path) {
    TAM_ASSIGN(FileBytes file, read_source_file(path));
    TAM_ASSIGN(StillFeatures f, read_features(file));
    if (f.animation) return decode_animation(file, f.width, f.height);
    const uint8_t channels = f.alpha ? 4 : 3;
    TAM_ASSIGN(DecodedImage img, allocate_image(f.width, f.height, channels, SampleType::U8));
    const int stride = int(img.row_bytes());
    uint8_t* out = channels == 4
                       ? WebPDecodeRGBAInto(file.data(), file.size(), img.data.data(), img.data.size(), stride)
                       : WebPDecodeRGBInto(file.data(), file.size(), img.data.data(), img.data.size(), stride);
    if (!out) return thumbnail_failure("WebP: デコードに失敗しました");
    return img;
}

Result<DecodedImage> decode_webp_fitted(const std::filesystem::path& path) {
    TAM_ASSIGN(FileBytes file, read_source_file(path));
    TAM_ASSIGN(StillFeatures f, read_features(file));
    if (f.animation) {
        TAM_ASSIGN(DecodedImage frame, decode_animation(file, f.width, f.height));
        return fit_decoded(std::move(frame));
    }
    const uint8_t channels = f.alpha ? 4 : 3;
    // The whole picture is held to the budget, as its decode would be, before anything is mapped.
    TAM_TRY(checked_buffer_size(f.width, f.height, channels));
    WebPRows rows(std::move(file), f.width, f.height, channels);
    if (!rows.start()) return thumbnail_failure("画像のメモリを確保できません");
    auto fitted = fit_rows(f.width, f.height, channels, SampleType::U8, [&rows](uint8_t* dst) { return rows.next_row(dst); });
    if (fitted.ok()) return fitted;
    switch (rows.status()) {
    // Still waiting for data when the file ended: it is cut short.
    case VP8_STATUS_SUSPENDED: return thumbnail_failure("WebP: " + status_text(VP8_STATUS_NOT_ENOUGH_DATA));
    case VP8_STATUS_OK: return fitted;
    default: return thumbnail_failure("WebP: " + status_text(rows.status()));
    }
}

}  // namespace tamsorel
