// TIFF through libtiff, first directory only. Grey, grey + alpha, RGB and RGBA with 8 or 16
// bits or 32-bit floats are read as stored, their planes contiguous or separate (JPEG-compressed
// YCbCr too, which libjpeg turns into RGB); CMYK inks of 8 or 16 bits are read as stored and
// turned into the colours libtiff's RGBA reader gives for 8 bits, an alpha sample after them kept
// as alpha; palettes and one-sample grey
// of up to 8 bits (white-is-zero too) are read as stored and looked up in a table of the
// colours that reader would give; every other layout (YCbCr stored raw, planes in tiles and the
// rest) through that reader. libtiff never applies the Orientation tag here: orientation is
// turned later, once, for every format alike. Rows are read one at a time (scanlines of strips,
// one per plane, a band of tiles, or one strip for the RGBA reader), so a thumbnail never holds
// the whole picture of a file in strips that the scanline reader can read.

#include "thumbnail/alpha_weighting.h"
#include "thumbnail/row_source.h"
#include "thumbnail/source_file.h"
#include "thumbnail/tiff_budget.h"
#include "thumbnail/tiff_file.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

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
        m->error = (module && *module ? std::string(module) + ": " : std::string()) + buf;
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
    bool operator==(const Layout&) const = default;
};

// The directory's layout; a missing photometric is white-is-zero, as libtiff reads it.
Layout read_layout(TIFF* tif) {
    Layout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = PHOTOMETRIC_MINISWHITE;
    return l;
}

// The channel count when the directory can be read as stored, else 0.
uint8_t direct_channels(const Layout& l) {
    const bool ints = l.format == SAMPLEFORMAT_UINT && (l.bits == 8 || l.bits == 16);
    const bool floats = l.format == SAMPLEFORMAT_IEEEFP && l.bits == 32;
    if (!(ints || floats)) return 0;
    if (l.photometric == PHOTOMETRIC_MINISBLACK && (l.spp == 1 || l.spp == 2)) return uint8_t(l.spp);
    if (l.photometric == PHOTOMETRIC_RGB && (l.spp == 3 || l.spp == 4)) return uint8_t(l.spp);
    return 0;
}

// The samples of one pixel when the directory holds CMYK inks that can be read as stored (8 or
// 16 bits, perhaps with extra samples after the black), else 0.
uint8_t ink_samples(TIFF* tif, const Layout& l) {
    uint16_t inkset = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
    const bool ints = l.format == SAMPLEFORMAT_UINT && (l.bits == 8 || l.bits == 16);
    if (l.photometric != PHOTOMETRIC_SEPARATED || inkset != INKSET_CMYK || !ints || l.spp < 4 || l.spp > 8) return 0;
    return uint8_t(l.spp);
}

// What the first sample after the black of a CMYK pixel is, as ImageMagick and libvips read it:
// alpha when its ExtraSamples kind says so, associated (inks stored multiplied by it) or not.
enum class InkAlpha { None, Unassociated, Associated };

InkAlpha ink_alpha(TIFF* tif, uint8_t samples) {
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    if (samples < 5 || !TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count < 1 || !kinds) return InkAlpha::None;
    if (kinds[0] == EXTRASAMPLE_ASSOCALPHA) return InkAlpha::Associated;
    if (kinds[0] == EXTRASAMPLE_UNASSALPHA) return InkAlpha::Unassociated;
    return InkAlpha::None;
}

// CMYK inks to the colours of libtiff's RGBA reader: each colour is (255 - ink) × (255 - black)
// / 255, truncated. 16-bit inks are rounded to 8 bits first, so they look as 8-bit ones do. With
// alpha the pixels are RGBA, associated inks divided by their alpha first (a transparent pixel's
// inks are none, white).
void inks_to_rgb(const uint8_t* stored, SampleType type, uint8_t samples, InkAlpha alpha, uint8_t* out, size_t pixels) {
    const auto* wide = reinterpret_cast<const uint16_t*>(stored);
    const unsigned max = type == SampleType::U8 ? 255u : 65535u;
    auto sample = [&](size_t i) -> unsigned { return type == SampleType::U8 ? stored[i] : wide[i]; };
    auto to8 = [&](unsigned v) -> unsigned { return type == SampleType::U8 ? v : (v + 128u) / 257u; };
    const size_t channels = alpha == InkAlpha::None ? 3 : 4;
    for (size_t p = 0; p < pixels; ++p) {
        const size_t at = p * samples;
        const unsigned a = alpha == InkAlpha::None ? max : sample(at + 4);
        auto ink = [&](size_t c) -> unsigned {
            unsigned v = sample(at + c);
            if (alpha == InkAlpha::Associated) v = a == 0 ? 0 : unsigned(std::min<uint64_t>(max, (uint64_t(v) * max + a / 2) / a));
            return to8(v);
        };
        uint8_t* o = out + channels * p;
        const unsigned k = 255 - ink(3);
        for (size_t c = 0; c < 3; ++c) o[c] = uint8_t(k * (255 - ink(c)) / 255);
        if (channels == 4) o[3] = uint8_t(to8(a));
    }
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

// The colours of the RGBA reader for one-sample pictures of up to 8 bits: a palette (its 16-bit
// entries cut to 8 bits unless every entry is below 256, as libtiff decides), or grey scaled from
// the sample range, white-is-zero reversed. Nothing for any other layout.
std::optional<std::vector<std::array<uint8_t, 4>>> lookup_colours(TIFF* tif, const Layout& l) {
    const bool one_sample = l.spp == 1 && l.format == SAMPLEFORMAT_UINT &&
                            (l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8);
    // Without the tag the RGBA reader guesses the photometric by the compression: left to it.
    uint16_t photometric = 0;
    if (!one_sample || TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
    const uint32_t count = 1u << l.bits, range = count - 1;
    std::vector<std::array<uint8_t, 4>> table(count);
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return std::nullopt;
        bool wide = false;
        for (uint32_t i = 0; i < count; ++i) wide = wide || r[i] >= 256 || g[i] >= 256 || b[i] >= 256;
        const int shift = wide ? 8 : 0;
        for (uint32_t i = 0; i < count; ++i) {
            table[i] = {uint8_t(r[i] >> shift), uint8_t(g[i] >> shift), uint8_t(b[i] >> shift), 255};
        }
        return table;
    }
    const bool white_is_zero = l.photometric == PHOTOMETRIC_MINISWHITE;
    if (!white_is_zero && !(l.photometric == PHOTOMETRIC_MINISBLACK && l.bits < 8)) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        const auto v = uint8_t(((white_is_zero ? range - i : i) * 255) / range);
        table[i] = {v, v, v, 255};
    }
    return table;
}

// The first directory opened, and its rows handed out top to bottom in the shape the decoder
// yields. Only a band of rows (one row, a row of tiles, or one strip for the RGBA reader) is
// held at a time.
class TiffRows final : public RowSource {
public:
    explicit TiffRows(const PictureBytes& picture) : picture_(picture) {}
    TiffRows(const TiffRows&) = delete;
    TiffRows& operator=(const TiffRows&) = delete;
    ~TiffRows() override {
        if (rgba_begun_) TIFFRGBAImageEnd(&rgba_);
    }

    // Reads the directory and settles how the rows are read, then lets libtiff go: a decode
    // that waits for its memory holds none of libtiff's (its tables and tags). start() opens
    // the picture again.
    Status open() {
        TAM_TRY(read_directory());
        layout_ = current_layout();
        tif_.reset();
        return ok_status();
    }
    uint64_t working_bytes() const override { return working_; }
    Status start() override;
    bool next_row(uint8_t* dst) override;
    AppError failure() const override { return tiff_failure(messages_, "画像を読めません"); }

private:
    enum class Mode { Scanlines, Lookup, Tiles, Rgba };
    // What the reading of rows depends on, compared when the file is opened again, so that a
    // file rewritten meanwhile is refused rather than read into buffers of another size.
    struct Fingerprint {
        Layout layout;
        uint64_t scanline = 0, chunk = 0, chunks = 0, held = 0;
        uint16_t compression = 0;
        bool tiled = false;
        bool operator==(const Fingerprint&) const = default;
    };
    Status read_directory();
    Status open_view();
    Fingerprint current_layout() const;
    Status open_stored(const Layout& l, uint8_t stored_channels, bool inks);
    Status open_planes();
    Status open_rgba();
    bool read_stored_row(uint32_t y, uint8_t* stored);
    bool load_tiles(uint32_t first_row);
    bool load_rgba(uint32_t first_row);
    void finish_direct(uint8_t* stored, uint8_t* dst);
    void finish_lookup(const uint8_t* stored, uint8_t* dst) const;
    void finish_rgba(const uint32_t* raster_row, uint8_t* dst) const;
    // Bytes of one pixel as stored, before float grey is widened or inks are turned into colours.
    size_t stored_pixel_bytes() const { return size_t(stored_channels_) * sample_bytes(stored_type_); }
    // What libtiff holds beside the rows (tiff_budget.h).
    uint64_t libtiff_bytes() const { return libtiff_held_bytes(tif_.get(), picture_); }

    TiffMessages messages_;
    PictureBytes picture_;  // what the views read, each keeping its own place in it
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options_;
    std::unique_ptr<TIFF, TiffClose> tif_;
    uint64_t working_ = 0;
    Mode mode_ = Mode::Scanlines;
    uint8_t stored_channels_ = 0;
    SampleType stored_type_ = SampleType::U8;
    bool associated_ = false;  // colours stored multiplied by alpha: divided out per row
    bool widen_ = false;       // float grey read as stored, handed out as RGB(A)
    bool inks_ = false;        // CMYK read as stored, handed out as RGB (RGBA with alpha)
    InkAlpha ink_alpha_ = InkAlpha::None;
    // Separate planes: each read through a file of its own (the first through tif_), since one
    // file going from plane to plane would decode its strip again from the start every time.
    std::vector<std::unique_ptr<TIFF, TiffClose>> planes_;
    uint16_t plane_count_ = 0;     // separate planes read through a file each
    bool rgb_from_jpeg_ = false;  // JPEG-coded YCbCr that libjpeg turns into RGB
    Fingerprint layout_;
    PixelBuffer plane_row_;
    size_t plane_row_bytes_ = 0;
    std::vector<std::array<uint8_t, 4>> colours_;  // Lookup: the colour of each stored value
    uint16_t bits_ = 8;                            // Lookup: bits of one stored value
    uint32_t tile_width_ = 0;
    size_t tile_bytes_ = 0, band_bytes_ = 0;
    PixelBuffer tile_;
    PixelBuffer band_;
    uint32_t band_rows_ = 1, band_first_ = 0, band_count_ = 0;
    TIFFRGBAImage rgba_{};
    bool rgba_begun_ = false;
    bool rgba_alpha_ = false;
    uint32_t next_ = 0;
};

Status TiffRows::open_view() {
    tif_.reset(open_tiff_view(picture_, "", options_.get()));
    if (!tif_) return tiff_failure(messages_, "TIFF を開けません");
    if (rgb_from_jpeg_) TIFFSetField(tif_.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    return ok_status();
}

TiffRows::Fingerprint TiffRows::current_layout() const {
    TIFF* tif = tif_.get();
    Fingerprint f;
    f.scanline = uint64_t(std::max<int64_t>(TIFFScanlineSize64(tif), 0));
    f.tiled = TIFFIsTiled(tif);
    f.chunk = uint64_t(std::max<int64_t>(f.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif), 0));
    f.chunks = f.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    f.held = libtiff_bytes();
    f.layout = read_layout(tif);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
    return f;
}

Status TiffRows::read_directory() {
    options_.reset(TIFFOpenOptionsAlloc());
    if (!options_) return thumbnail_failure("TIFF: libtiff を初期化できません");
    TIFFOpenOptionsSetErrorHandlerExtR(options_.get(), on_tiff_error, &messages_);
    TIFFOpenOptionsSetWarningHandlerExtR(options_.get(), on_tiff_warning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options_.get(), tmsize_t(kDecodeLimitBytes));
    TAM_TRY(open_view());
    TIFF* tif = tif_.get();
    Layout l = read_layout(tif);
    shape_.width = l.width;
    shape_.height = l.height;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (l.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && l.planar == PLANARCONFIG_CONTIG) {
        // libjpeg turns the YCbCr into RGB, as libtiff's RGBA reader has it do.
        rgb_from_jpeg_ = true;
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        l.photometric = PHOTOMETRIC_RGB;
    }
    // Planes in tiles are left to the RGBA reader, which reads a row of tiles of every plane.
    const bool separate = l.planar == PLANARCONFIG_SEPARATE && l.spp > 1;
    if (!(separate && TIFFIsTiled(tif))) {
        uint8_t stored = direct_channels(l);
        const bool inks = stored == 0 && (stored = ink_samples(tif, l)) != 0;
        if (stored) {
            TAM_TRY(open_stored(l, stored, inks));
            if (separate) plane_count_ = l.spp;
            return ok_status();
        }
    }
    if (auto colours = lookup_colours(tif, l)) {
        mode_ = Mode::Lookup;
        colours_ = std::move(*colours);
        bits_ = l.bits;
        shape_.channels = 4;
        shape_.opaque = true;
        const uint64_t stored_row = (uint64_t(l.width) * l.bits + 7) / 8;
        if (uint64_t(TIFFScanlineSize64(tif)) != stored_row) return tiff_failure(messages_, "行の長さが不正です");
        band_bytes_ = size_t(stored_row);
        working_ = stored_row + libtiff_bytes();
        return ok_status();
    }
    return open_rgba();
}

Status TiffRows::open_stored(const Layout& l, uint8_t stored, bool inks) {
    TIFF* tif = tif_.get();
    stored_channels_ = stored;
    stored_type_ = l.bits == 8 ? SampleType::U8 : l.bits == 16 ? SampleType::U16 : SampleType::F32;
    inks_ = inks;
    if (inks) {
        ink_alpha_ = ink_alpha(tif, stored);
        shape_.channels = ink_alpha_ == InkAlpha::None ? 3 : 4;
        shape_.opaque = ink_alpha_ == InkAlpha::None;
    } else {
        shape_.type = stored_type_;
        widen_ = shape_.type == SampleType::F32 && stored < 3;
        shape_.channels = widen_ ? uint8_t(stored == 1 ? 3 : 4) : stored;
        associated_ = (stored == 2 || stored == 4) && premultiplied(tif);
    }
    const bool separate = l.planar == PLANARCONFIG_SEPARATE && l.spp > 1;
    const size_t stored_px = stored_pixel_bytes();
    const size_t stored_row = size_t(shape_.width) * stored_px;
    const size_t scanline = separate ? size_t(shape_.width) * sample_bytes(stored_type_) : stored_row;
    if (TIFFScanlineSize64(tif) != scanline) return tiff_failure(messages_, "行の長さが不正です");
    if (!TIFFIsTiled(tif)) {
        mode_ = Mode::Scanlines;
        // A row not handed out as stored is read beside the caller's.
        if (widen_ || inks_ || separate) band_bytes_ = stored_row;
        if (separate) plane_row_bytes_ = scanline;
        working_ = band_bytes_ + plane_row_bytes_ + (separate ? l.spp : 1) * libtiff_bytes();
        return ok_status();
    }
    mode_ = Mode::Tiles;
    uint32_t th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width_);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tile_width_ == 0 || th == 0) return tiff_failure(messages_, "タイルの大きさが不正です");
    TAM_ASSIGN(tile_bytes_, checked_buffer_size(tile_width_, th, stored_px));
    if (TIFFTileSize(tif) != tmsize_t(tile_bytes_)) return tiff_failure(messages_, "タイルの大きさが不正です");
    band_rows_ = std::min(th, shape_.height);
    TAM_ASSIGN(band_bytes_, checked_buffer_size(shape_.width, band_rows_, stored_px));
    working_ = tile_bytes_ + band_bytes_ + libtiff_bytes();
    return ok_status();
}

Status TiffRows::open_planes() {
    for (uint16_t sample = 1; sample < plane_count_; ++sample) {
        // The very file open now, whatever its name has come to name since; each view keeps
        // its own place in it.
        TIFF* plane = open_tiff_view(picture_, "", options_.get());
        if (!plane) return tiff_failure(messages_, "TIFF を開けません");
        planes_.emplace_back(plane);
    }
    return ok_status();
}

Status TiffRows::open_rgba() {
    TIFF* tif = tif_.get();
    char emsg[1024] = "";
    if (!TIFFRGBAImageOK(tif, emsg)) return thumbnail_failure(std::string("TIFF: ") + emsg);
    mode_ = Mode::Rgba;
    shape_.channels = 4;
    shape_.type = SampleType::U8;
    // One strip (or row of tiles) at a time: the reader decodes whole strips, so a smaller band
    // would decode each strip again for every part of it.
    uint32_t rows = shape_.height;
    if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
    else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    band_rows_ = std::clamp<uint32_t>(rows, 1, std::max<uint32_t>(shape_.height, 1));
    TAM_ASSIGN(band_bytes_, checked_buffer_size(shape_.width, band_rows_, 4));
    // The reader decodes one strip or tile at a time, every plane of it when they are separate.
    uint16_t planar = PLANARCONFIG_CONTIG, spp = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    const uint64_t chunk = uint64_t(std::max<int64_t>(TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif), 0)) *
                           (planar == PLANARCONFIG_SEPARATE ? std::max<uint16_t>(spp, 1) : 1);
    working_ = band_bytes_ + chunk + libtiff_bytes();
    return ok_status();
}

Status TiffRows::start() {
    // The file as it is now: one rewritten meanwhile is refused below.
    picture_ = current_bytes(picture_);
    TAM_TRY(open_view());
    if (current_layout() != layout_) return thumbnail_failure("TIFF: 読み込み中にファイルが変わりました");
    TAM_TRY(open_planes());
    if (mode_ == Mode::Tiles) tile_ = PixelBuffer(tile_bytes_);
    if (band_bytes_) band_ = PixelBuffer(band_bytes_);
    if (plane_row_bytes_) plane_row_ = PixelBuffer(plane_row_bytes_);
    if (mode_ != Mode::Rgba) return ok_status();
    char emsg[1024] = "";
    if (!TIFFRGBAImageBegin(&rgba_, tif_.get(), 0, emsg)) return thumbnail_failure(std::string("TIFF: ") + emsg);
    rgba_begun_ = true;
    // Rows top to bottom exactly as stored: no flip from the Orientation tag.
    rgba_.req_orientation = ORIENTATION_TOPLEFT;
    rgba_.orientation = ORIENTATION_TOPLEFT;
    rgba_alpha_ = rgba_.alpha != 0;
    shape_.opaque = !rgba_alpha_;
    return ok_status();
}

bool TiffRows::read_stored_row(uint32_t y, uint8_t* stored) {
    if (planes_.empty()) return TIFFReadScanline(tif_.get(), stored, y, 0) >= 0;
    // Each plane's samples into their place in the pixels.
    const size_t sample = sample_bytes(stored_type_), pixel = stored_pixel_bytes();
    for (uint16_t s = 0; s < stored_channels_; ++s) {
        TIFF* plane = s == 0 ? tif_.get() : planes_[s - 1].get();
        if (TIFFReadScanline(plane, plane_row_.data(), y, s) < 0) return false;
        const uint8_t* from = plane_row_.data();
        uint8_t* to = stored + s * sample;
        for (uint32_t x = 0; x < shape_.width; ++x, from += sample, to += pixel) std::memcpy(to, from, sample);
    }
    return true;
}

bool TiffRows::load_tiles(uint32_t first_row) {
    const size_t px = stored_pixel_bytes();
    const uint32_t width = shape_.width, height = shape_.height;
    const size_t band_row = size_t(width) * px;
    const uint32_t th = band_rows_;
    for (uint32_t tx = 0; tx < width; tx += tile_width_) {
        if (TIFFReadTile(tif_.get(), tile_.data(), tx, first_row, 0, 0) < tmsize_t(tile_bytes_)) return false;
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
    const uint32_t rows = std::min(band_rows_, shape_.height - first_row);
    rgba_.row_offset = int(first_row);
    rgba_.col_offset = 0;
    if (!TIFFRGBAImageGet(&rgba_, reinterpret_cast<uint32_t*>(band_.data()), shape_.width, rows)) return false;
    band_first_ = first_row;
    band_count_ = rows;
    return true;
}

void TiffRows::finish_direct(uint8_t* stored, uint8_t* dst) {
    const uint32_t width = shape_.width;
    if (inks_) return inks_to_rgb(stored, stored_type_, stored_channels_, ink_alpha_, dst, width);
    if (associated_) unpremultiply_alpha(stored, width, stored_channels_, shape_.type);
    if (widen_) widen_grey_float(stored, stored_channels_, dst, width);
    else if (stored != dst) std::memcpy(dst, stored, size_t(width) * stored_pixel_bytes());
}

void TiffRows::finish_lookup(const uint8_t* stored, uint8_t* dst) const {
    if (bits_ == 8) {
        for (uint32_t x = 0; x < shape_.width; ++x) std::memcpy(dst + size_t(x) * 4, colours_[stored[x]].data(), 4);
        return;
    }
    // Values packed from the most significant bit, as libtiff hands out every fill order.
    const unsigned per_byte = 8 / bits_, mask = (1u << bits_) - 1;
    for (uint32_t x = 0; x < shape_.width; ++x) {
        const unsigned shift = 8 - bits_ * (x % per_byte + 1);
        std::memcpy(dst + size_t(x) * 4, colours_[(stored[x / per_byte] >> shift) & mask].data(), 4);
    }
}

void TiffRows::finish_rgba(const uint32_t* raster, uint8_t* dst) const {
    for (uint32_t i = 0; i < shape_.width; ++i) {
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
    if (next_ >= shape_.height) return false;
    const uint32_t y = next_++;
    switch (mode_) {
    case Mode::Scanlines: {
        uint8_t* stored = band_bytes_ ? band_.data() : dst;
        if (!read_stored_row(y, stored)) return false;
        finish_direct(stored, dst);
        return true;
    }
    case Mode::Lookup:
        if (TIFFReadScanline(tif_.get(), band_.data(), y, 0) < 0) return false;
        finish_lookup(band_.data(), dst);
        return true;
    case Mode::Tiles:
        if (y >= band_first_ + band_count_ && !load_tiles(y)) return false;
        finish_direct(band_.data() + size_t(y - band_first_) * shape_.width * stored_pixel_bytes(), dst);
        return true;
    case Mode::Rgba:
        if (y >= band_first_ + band_count_ && !load_rgba(y)) return false;
        finish_rgba(reinterpret_cast<const uint32_t*>(band_.data()) + size_t(y - band_first_) * shape_.width, dst);
        return true;
    }
    return false;
}

}  // namespace

Result<RowSourcePtr> open_tiff_rows(const PictureBytes& picture) { return open_rows<TiffRows>(picture); }

}  // namespace tamsorel
