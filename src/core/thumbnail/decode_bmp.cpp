// BMP through stb_image (built here with its BMP reader only): RGB, or RGBA when the file
// carries alpha. The header is read first, so the budget is checked before any pixel exists.

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

#include "thumbnail/decoders.h"
#include "thumbnail/source_file.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tamsorel {
namespace {

struct StbFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

AppError bmp_failure() {
    const char* reason = stbi_failure_reason();
    return thumbnail_failure(std::string("BMP: ") + (reason ? reason : "デコードに失敗しました"));
}

}  // namespace

Result<DecodedImage> decode_bmp(const std::filesystem::path& path) {
    TAM_ASSIGN(FileBytes file, read_source_file(path));
    if (file.size() > size_t(INT_MAX)) return thumbnail_failure("BMP: ファイルが大きすぎます");
    const int len = int(file.size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(file.data(), len, &w, &h, &comp)) return bmp_failure();
    if (comp != 3 && comp != 4) return thumbnail_failure("BMP: 対応していないピクセル形式です");
    TAM_TRY(checked_buffer_size(uint64_t(w), uint64_t(h), uint64_t(comp)));

    int lw = 0, lh = 0, lcomp = 0;
    std::unique_ptr<unsigned char, StbFree> pixels(stbi_load_from_memory(file.data(), len, &lw, &lh, &lcomp, 0));
    if (!pixels) return bmp_failure();
    if (lw != w || lh != h || lcomp != comp) return thumbnail_failure("BMP: ヘッダーと画像が一致しません");
    TAM_ASSIGN(DecodedImage img, allocate_image(uint64_t(w), uint64_t(h), uint8_t(comp), SampleType::U8));
    std::memcpy(img.data.data(), pixels.get(), img.data.size());
    return img;
}

}  // namespace tamsorel
