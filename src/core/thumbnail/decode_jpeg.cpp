// JPEG through TurboJPEG at full size: grey stays grey, everything else becomes RGB
// (CMYK and YCCK files are decoded as CMYK and turned into RGB here).

#include "thumbnail/decoders.h"
#include "thumbnail/source_file.h"

#include <turbojpeg.h>

#include <climits>
#include <memory>

namespace tamsorel {
namespace {

struct TjDestroy {
    void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

AppError jpeg_failure(tjhandle h) {
    const char* text = tjGetErrorStr2(h);
    return thumbnail_failure(std::string("JPEG: ") + (text ? text : "デコードに失敗しました"));
}

// Adobe CMYK JPEGs store inverted inks, so each colour is the ink value times black.
void cmyk_to_rgb(const uint8_t* cmyk, uint8_t* rgb, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        unsigned k = cmyk[4 * i + 3];
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = uint8_t((cmyk[4 * i + c] * k + 127) / 255);
    }
}

}  // namespace

Result<DecodedImage> decode_jpeg(const std::filesystem::path& path) {
    TAM_ASSIGN(FileBytes file, read_source_file(path));
    if (file.size() > ULONG_MAX) return thumbnail_failure("JPEG: ファイルが大きすぎます");
    TjHandle tj(tjInitDecompress());
    if (!tj) return thumbnail_failure("JPEG: TurboJPEG を初期化できません");

    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), file.data(), static_cast<unsigned long>(file.size()), &width, &height,
                            &subsamp, &colorspace) != 0) {
        return jpeg_failure(tj.get());
    }
    const bool grey = colorspace == TJCS_GRAY;
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    if (cmyk) {
        // The CMYK buffer and the RGB image live side by side; both count against the budget.
        TAM_TRY(checked_buffer_size(uint64_t(width), uint64_t(height), 7));
        PixelBuffer ink(size_t(width) * size_t(height) * 4);
        if (tjDecompress2(tj.get(), file.data(), static_cast<unsigned long>(file.size()), ink.data(), width, 0,
                          height, TJPF_CMYK, 0) != 0) {
            return jpeg_failure(tj.get());
        }
        TAM_ASSIGN(DecodedImage img, allocate_image(uint64_t(width), uint64_t(height), 3, SampleType::U8));
        cmyk_to_rgb(ink.data(), img.data.data(), size_t(width) * size_t(height));
        return img;
    }
    TAM_ASSIGN(DecodedImage img, allocate_image(uint64_t(width), uint64_t(height), grey ? 1 : 3, SampleType::U8));
    if (tjDecompress2(tj.get(), file.data(), static_cast<unsigned long>(file.size()), img.data.data(), width, 0,
                      height, grey ? TJPF_GRAY : TJPF_RGB, 0) != 0) {
        // A warning (say, a truncated file) still leaves a usable picture, as other viewers show it.
        if (tjGetErrorCode(tj.get()) != TJERR_WARNING) return jpeg_failure(tj.get());
    }
    return img;
}

}  // namespace tamsorel
