// TIFF through libtiff, first directory only. Grey, grey + alpha, RGB and RGBA with 8 or 16
// bits or 32-bit floats are read as stored; every other layout (palette, YCbCr, CMYK, separate
// planes, fewer bits, white-is-zero) through libtiff's RGBA reader. libtiff never applies the
// Orientation tag here: orientation is turned later, once, for every format alike.

#include "thumbnail/alpha_weighting.h"
#include "thumbnail/decoders.h"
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

Status read_strips(TIFF* tif, const TiffMessages& m, DecodedImage& img) {
    uint32_t rows_per_strip = img.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, img.height);
    const size_t row = img.row_bytes();
    for (uint32_t y = 0; y < img.height; y += rows_per_strip) {
        const uint32_t rows = std::min(rows_per_strip, img.height - y);
        const tmsize_t want = tmsize_t(size_t(rows) * row);
        if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), img.data.data() + size_t(y) * row, want) < want) {
            return tiff_failure(m, "ストリップを読めません");
        }
    }
    return ok_status();
}

Status read_tiles(TIFF* tif, const TiffMessages& m, DecodedImage& img) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) return tiff_failure(m, "タイルの大きさが不正です");
    const size_t px = img.pixel_bytes();
    TAM_ASSIGN(size_t tile_bytes, checked_buffer_size(tw, th, px));
    if (TIFFTileSize(tif) != tmsize_t(tile_bytes)) return tiff_failure(m, "タイルの大きさが不正です");
    PixelBuffer tile(tile_bytes);
    for (uint32_t ty = 0; ty < img.height; ty += th) {
        for (uint32_t tx = 0; tx < img.width; tx += tw) {
            if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < tmsize_t(tile_bytes)) {
                return tiff_failure(m, "タイルを読めません");
            }
            const uint32_t rows = std::min(th, img.height - ty);
            const size_t cols_bytes = size_t(std::min(tw, img.width - tx)) * px;
            for (uint32_t r = 0; r < rows; ++r) {
                std::memcpy(img.data.data() + size_t(ty + r) * img.row_bytes() + size_t(tx) * px,
                            tile.data() + size_t(r) * tw * px, cols_bytes);
            }
        }
    }
    return ok_status();
}

// Float images are RGB or RGBA downstream, so float grey (with or without alpha) is widened.
Result<DecodedImage> widen_grey_float(const DecodedImage& grey) {
    const uint8_t in_ch = grey.channels, out_ch = in_ch == 1 ? 3 : 4;
    TAM_ASSIGN(DecodedImage rgb, allocate_image(grey.width, grey.height, out_ch, SampleType::F32));
    const size_t n = size_t(grey.width) * grey.height;
    const auto* in = reinterpret_cast<const float*>(grey.data.data());
    auto* out = reinterpret_cast<float*>(rgb.data.data());
    for (size_t i = 0; i < n; ++i) {
        out[out_ch * i] = out[out_ch * i + 1] = out[out_ch * i + 2] = in[in_ch * i];
        if (out_ch == 4) out[4 * i + 3] = in[2 * i + 1];
    }
    return rgb;
}

// True when the alpha channel is associated: the colours are stored multiplied by it.
bool premultiplied(TIFF* tif) {
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    return TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count >= 1 && kinds &&
           kinds[0] == EXTRASAMPLE_ASSOCALPHA;
}

Result<DecodedImage> read_direct(TIFF* tif, const TiffMessages& m, const Layout& l, uint8_t channels) {
    const SampleType type = l.bits == 8 ? SampleType::U8 : l.bits == 16 ? SampleType::U16 : SampleType::F32;
    TAM_ASSIGN(DecodedImage img, allocate_image(l.width, l.height, channels, type));
    if (TIFFScanlineSize64(tif) != img.row_bytes()) return tiff_failure(m, "行の長さが不正です");
    TAM_TRY(TIFFIsTiled(tif) ? read_tiles(tif, m, img) : read_strips(tif, m, img));
    if ((channels == 2 || channels == 4) && premultiplied(tif)) unpremultiply_alpha(img);
    if (type == SampleType::F32 && channels < 3) return widen_grey_float(img);
    return img;
}

Result<DecodedImage> read_rgba(TIFF* tif, const TiffMessages& m, const Layout& l) {
    char emsg[1024] = "";
    if (!TIFFRGBAImageOK(tif, emsg)) return thumbnail_failure(std::string("TIFF: ") + emsg);
    TAM_ASSIGN(DecodedImage img, allocate_image(l.width, l.height, 4, SampleType::U8));
    TIFFRGBAImage rgba{};
    if (!TIFFRGBAImageBegin(&rgba, tif, 0, emsg)) return thumbnail_failure(std::string("TIFF: ") + emsg);
    // Rows top to bottom exactly as stored: no flip from the Orientation tag.
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    rgba.orientation = ORIENTATION_TOPLEFT;
    auto* raster = reinterpret_cast<uint32_t*>(img.data.data());
    const int ok = TIFFRGBAImageGet(&rgba, raster, l.width, l.height);
    const bool has_alpha = rgba.alpha != 0;
    TIFFRGBAImageEnd(&rgba);
    if (!ok) return tiff_failure(m, "画像を読めません");
    const size_t n = size_t(l.width) * l.height;
    uint8_t* bytes = img.data.data();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = raster[i];
        uint8_t r = uint8_t(TIFFGetR(v)), g = uint8_t(TIFFGetG(v)), b = uint8_t(TIFFGetB(v));
        const uint8_t a = uint8_t(TIFFGetA(v));
        // The RGBA reader hands out premultiplied colours when there is alpha.
        if (has_alpha && a != 0 && a != 255) {
            r = uint8_t(std::min(255u, (r * 255u + a / 2u) / a));
            g = uint8_t(std::min(255u, (g * 255u + a / 2u) / a));
            b = uint8_t(std::min(255u, (b * 255u + a / 2u) / a));
        }
        bytes[4 * i] = r;
        bytes[4 * i + 1] = g;
        bytes[4 * i + 2] = b;
        bytes[4 * i + 3] = a;
    }
    return img;
}

}  // namespace

Result<DecodedImage> decode_tiff(const std::filesystem::path& path) {
    TAM_ASSIGN(UniqueFile file, open_source_file(path));
    TiffMessages messages;
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return thumbnail_failure("TIFF: libtiff を初期化できません");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_tiff_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_tiff_warning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(kDecodeLimitBytes));
    int fd = ::dup(::fileno(file.get()));
    if (fd < 0) return thumbnail_failure(os_error_text(errno));
    // "m": read through the descriptor, never a mapping that a shrinking file could fault.
    std::unique_ptr<TIFF, TiffClose> tif(TIFFFdOpenExt(fd, path.c_str(), "rm", options.get()));
    if (!tif) {
        ::close(fd);
        return tiff_failure(messages, "TIFF を開けません");
    }

    Layout l;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &l.planar);
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = PHOTOMETRIC_MINISWHITE;
    if (uint8_t channels = direct_channels(l)) return read_direct(tif.get(), messages, l, channels);
    return read_rgba(tif.get(), messages, l);
}

}  // namespace tamsorel
