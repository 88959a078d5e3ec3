// TIFF through libtiff, first directory only. Grey, grey + alpha, RGB and RGBA with 8 or 16
// bits or 32-bit floats are read as stored; every other layout (palette, YCbCr, CMYK, separate
// planes, fewer bits, white-is-zero) through libtiff's RGBA reader. libtiff never applies the
// Orientation tag here: orientation is turned later, once, for every format alike. Rows are
// read one at a time (a band of tiles or one strip for the RGBA reader), so a thumbnail never
// holds the whole picture.

#include "thumbnail/alpha_weighting.h"
#include "thumbnail/decoders.h"
#include "thumbnail/fitted_resize.h"
#include "thumbnail/source_file.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace tamsorel {
namespace {

struct TiffMessages {
    std::string error;
};

int on_tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMessages*>(user);
    if (m->error.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        m->error = std::string(module ? module : "TIFF") + ": " + buf;
    }
    return 1;
}

int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

AppError tiff_failure(const TiffMessages& m, const char* fallback) {
    return thumbnail_failure("TIFF: " + (m.error.empty() ? std::string(fallback) : m.error));
}

struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
};

// The channel count when the directory can be read as stored, else 0.
uint8_t direct_channels(const Layout& l) {
    const bool contiguous = l.planar == PLANARCONFIG_CONTIG || l.spp == 1;
    const bool ints = l.format == SAMPLEFORMAT_UINT && (l.bits == 8 || l.bits == 16);
    const bool floats = l.format == SAMPLEFORMAT_IEEEFP && l.bits == 32;
    if (!contiguous || !(ints || floats)) return 0;
    if (l.photometric == PHOTOMETRIC_MINISBLACK && (l.spp == 1 || l.spp == 2)) return uint8_t(l.spp);
    if (l.photometric == PHOTOMETRIC_RGB && (l.spp == 3 || l.spp == 4)) return uint8_t(l.spp);
    return 0;
}

// True when the alpha channel is associated: the colours are stored multiplied by it.
bool premultiplied(TIFF* tif) {
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    return TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count >= 1 && kinds &&
           kinds[0] == EXTRASAMPLE_ASSOCALPHA;
}

// Float images are RGB or RGBA downstream, so a float grey row (with or without alpha) is widened.
void widen_grey_float(const uint8_t* grey_row, uint8_t in_ch, uint8_t* out_row, size_t pixels) {
    const uint8_t out_ch = in_ch == 1 ? 3 : 4;
    const auto* in = reinterpret_cast<const float*>(grey_row);
    auto* out = reinterpret_cast<float*>(out_row);
    for (size_t i = 0; i < pixels; ++i) {
        out[out_ch * i] = out[out_ch * i + 1] = out[out_ch * i + 2] = in[in_ch * i];
        if (out_ch == 4) out[4 * i + 3] = in[2 * i + 1];
    }
}

// The first directory opened, and its rows handed out top to bottom in the shape the decoder
// yields, so a thumbnail reads them straight into the resize. Only a band of rows (one row, a
// row of tiles, or one strip for the RGBA reader) is held at a time.
class TiffRows {
public:
    TiffRows() = default;
    TiffRows(const TiffRows&) = delete;
    TiffRows& operator=(const TiffRows&) = delete;
    ~TiffRows() {
        if (rgba_begun_) TIFFRGBAImageEnd(&rgba_);
    }

    Status open(const std::filesystem::path& path);
    bool next_row(uint8_t* dst);
    AppError failure(const char* fallback) const { return tiff_failure(messages_, fallback); }
    bool reported_error() const { return !messages_.error.empty(); }

    uint32_t width = 0, height = 0;
    uint8_t channels = 0;
    SampleType type = SampleType::U8;

private:
    enum class Mode { Scanlines, Tiles, Rgba };
    Status start_direct(const Layout& l, uint8_t stored_channels);
    Status start_rgba();
    bool load_tiles(uint32_t first_row);
    bool load_rgba(uint32_t first_row);
    void finish_direct(uint8_t* stored, uint8_t* dst);
    void finish_rgba(const uint32_t* raster_row, uint8_t* dst) const;
    // Bytes of one pixel as stored, before float grey is widened.
    size_t stored_pixel_bytes() const { return size_t(stored_channels_) * sample_bytes(type); }

    TiffMessages messages_;
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options_;
    std::unique_ptr<TIFF, TiffClose> tif_;
    Mode mode_ = Mode::Scanlines;
    uint8_t stored_channels_ = 0;
    bool associated_ = false;  // colours stored multiplied by alpha: divided out per row
    bool widen_ = false;       // float grey read as stored, handed out as RGB(A)
    uint32_t tile_width_ = 0;
    PixelBuffer tile_;
    PixelBuffer band_;
    uint32_t band_rows_ = 1, band_first_ = 0, band_count_ = 0;
    TIFFRGBAImage rgba_{};
    bool rgba_begun_ = false;
    bool rgba_alpha_ = false;
    uint32_t next_ = 0;
};

Status TiffRows::open(const std::filesystem::path& path) {
    TAM_ASSIGN(UniqueFile file, open_source_file(path));
    options_.reset(TIFFOpenOptionsAlloc());
    if (!options_) return thumbnail_failure("TIFF: libtiff を初期化できません");
    TIFFOpenOptionsSetErrorHandlerExtR(options_.get(), on_tiff_error, &messages_);
    TIFFOpenOptionsSetWarningHandlerExtR(options_.get(), on_tiff_warning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options_.get(), tmsize_t(kDecodeLimitBytes));
    int fd = ::dup(::fileno(file.get()));
    if (fd < 0) return thumbnail_failure(os_error_text(errno));
    // "m": read through the descriptor, never a mapping that a shrinking file could fault.
    tif_.reset(TIFFFdOpenExt(fd, path.c_str(), "rm", options_.get()));
    if (!tif_) {
        ::close(fd);
        return failure("TIFF を開けません");
    }
    TIFF* tif = tif_.get();
    Layout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = PHOTOMETRIC_MINISWHITE;
    width = l.width;
    height = l.height;
    if (uint8_t stored = direct_channels(l)) return start_direct(l, stored);
    return start_rgba();
}

Status TiffRows::start_direct(const Layout& l, uint8_t stored) {
    TIFF* tif = tif_.get();
    stored_channels_ = stored;
    type = l.bits == 8 ? SampleType::U8 : l.bits == 16 ? SampleType::U16 : SampleType::F32;
    widen_ = type == SampleType::F32 && stored < 3;
    channels = widen_ ? uint8_t(stored == 1 ? 3 : 4) : stored;
    associated_ = (stored == 2 || stored == 4) && premultiplied(tif);
    // The whole picture is held to the budget, as its decode would be, before anything is read.
    TAM_TRY(checked_buffer_size(width, height, size_t(channels) * sample_bytes(type)));
    const size_t stored_px = stored_pixel_bytes();
    const size_t stored_row = size_t(width) * stored_px;
    if (TIFFScanlineSize64(tif) != stored_row) return failure("行の長さが不正です");
    if (!TIFFIsTiled(tif)) {
        mode_ = Mode::Scanlines;
        if (widen_) band_ = PixelBuffer(stored_row);
        return ok_status();
    }
    mode_ = Mode::Tiles;
    uint32_t th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width_);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tile_width_ == 0 || th == 0) return failure("タイルの大きさが不正です");
    TAM_ASSIGN(size_t tile_bytes, checked_buffer_size(tile_width_, th, stored_px));
    if (TIFFTileSize(tif) != tmsize_t(tile_bytes)) return failure("タイルの大きさが不正です");
    band_rows_ = std::min(th, height);
    TAM_ASSIGN(size_t band_bytes, checked_buffer_size(width, band_rows_, stored_px));
    tile_ = PixelBuffer(tile_bytes);
    band_ = PixelBuffer(band_bytes);
    return ok_status();
}

Status TiffRows::start_rgba() {
    TIFF* tif = tif_.get();
    char emsg[1024] = "";
    if (!TIFFRGBAImageOK(tif, emsg)) return thumbnail_failure(std::string("TIFF: ") + emsg);
    mode_ = Mode::Rgba;
    channels = 4;
    type = SampleType::U8;
    TAM_TRY(checked_buffer_size(width, height, 4));
    if (!TIFFRGBAImageBegin(&rgba_, tif, 0, emsg)) return thumbnail_failure(std::string("TIFF: ") + emsg);
    rgba_begun_ = true;
    // Rows top to bottom exactly as stored: no flip from the Orientation tag.
    rgba_.req_orientation = ORIENTATION_TOPLEFT;
    rgba_.orientation = ORIENTATION_TOPLEFT;
    rgba_alpha_ = rgba_.alpha != 0;
    // One strip (or row of tiles) at a time: the reader decodes whole strips, so a smaller band
    // would decode each strip again for every part of it.
    uint32_t rows = height;
    if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
    else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    band_rows_ = std::clamp<uint32_t>(rows, 1, height);
    TAM_ASSIGN(size_t band_bytes, checked_buffer_size(width, band_rows_, 4));
    band_ = PixelBuffer(band_bytes);
    return ok_status();
}

bool TiffRows::load_tiles(uint32_t first_row) {
    const size_t px = stored_pixel_bytes();
    const size_t band_row = size_t(width) * px;
    const uint32_t th = band_rows_;
    const size_t tile_bytes = tile_.size();
    for (uint32_t tx = 0; tx < width; tx += tile_width_) {
        if (TIFFReadTile(tif_.get(), tile_.data(), tx, first_row, 0, 0) < tmsize_t(tile_bytes)) return false;
        const uint32_t rows = std::min(th, height - first_row);
        const size_t cols_bytes = size_t(std::min(tile_width_, width - tx)) * px;
        for (uint32_t r = 0; r < rows; ++r) {
            std::memcpy(band_.data() + size_t(r) * band_row + size_t(tx) * px,
                        tile_.data() + size_t(r) * tile_width_ * px, cols_bytes);
        }
    }
    band_first_ = first_row;
    band_count_ = std::min(th, height - first_row);
    return true;
}

bool TiffRows::load_rgba(uint32_t first_row) {
    const uint32_t rows = std::min(band_rows_, height - first_row);
    rgba_.row_offset = int(first_row);
    rgba_.col_offset = 0;
    if (!TIFFRGBAImageGet(&rgba_, reinterpret_cast<uint32_t*>(band_.data()), width, rows)) return false;
    band_first_ = first_row;
    band_count_ = rows;
    return true;
}

void TiffRows::finish_direct(uint8_t* stored, uint8_t* dst) {
    if (associated_) unpremultiply_alpha(stored, width, stored_channels_, type);
    if (widen_) widen_grey_float(stored, stored_channels_, dst, width);
    else if (stored != dst) std::memcpy(dst, stored, size_t(width) * stored_pixel_bytes());
}

void TiffRows::finish_rgba(const uint32_t* raster, uint8_t* dst) const {
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t v = raster[i];
        uint8_t r = uint8_t(TIFFGetR(v)), g = uint8_t(TIFFGetG(v)), b = uint8_t(TIFFGetB(v));
        const uint8_t a = uint8_t(TIFFGetA(v));
        // The RGBA reader hands out premultiplied colours when there is alpha.
        if (rgba_alpha_ && a != 0 && a != 255) {
            r = uint8_t(std::min(255u, (r * 255u + a / 2u) / a));
            g = uint8_t(std::min(255u, (g * 255u + a / 2u) / a));
            b = uint8_t(std::min(255u, (b * 255u + a / 2u) / a));
        }
        dst[4 * i] = r;
        dst[4 * i + 1] = g;
        dst[4 * i + 2] = b;
        dst[4 * i + 3] = a;
    }
}

bool TiffRows::next_row(uint8_t* dst) {
    if (next_ >= height) return false;
    const uint32_t y = next_++;
    switch (mode_) {
    case Mode::Scanlines: {
        uint8_t* stored = widen_ ? band_.data() : dst;
        if (TIFFReadScanline(tif_.get(), stored, y, 0) < 0) return false;
        finish_direct(stored, dst);
        return true;
    }
    case Mode::Tiles:
        if (y >= band_first_ + band_count_ && !load_tiles(y)) return false;
        finish_direct(band_.data() + size_t(y - band_first_) * width * stored_pixel_bytes(), dst);
        return true;
    case Mode::Rgba:
        if (y >= band_first_ + band_count_ && !load_rgba(y)) return false;
        finish_rgba(reinterpret_cast<const uint32_t*>(band_.data()) + size_t(y - band_first_) * width, dst);
        return true;
    }
    return false;
}

Result<std::unique_ptr<TiffRows>> open_tiff(const std::filesystem::path& path) {
    auto rows = std::make_unique<TiffRows>();
    TAM_TRY(rows->open(path));
    return rows;
}

}  // namespace

Result<DecodedImage> decode_tiff(const std::filesystem::path& path) {
    TAM_ASSIGN(auto rows, open_tiff(path));
    TAM_ASSIGN(DecodedImage img, allocate_image(rows->width, rows->height, rows->channels, rows->type));
    for (uint32_t y = 0; y < img.height; ++y) {
        if (!rows->next_row(img.data.data() + size_t(y) * img.row_bytes())) return rows->failure("画像を読めません");
    }
    return img;
}

Result<DecodedImage> decode_tiff_fitted(const std::filesystem::path& path) {
    TAM_ASSIGN(auto rows, open_tiff(path));
    TiffRows* open = rows.get();
    auto fitted = fit_rows(rows->width, rows->height, rows->channels, rows->type,
                           [open](uint8_t* dst) { return open->next_row(dst); });
    if (!fitted.ok() && rows->reported_error()) return rows->failure("画像を読めません");
    return fitted;
}

}  // namespace tamsorel
