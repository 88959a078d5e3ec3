#pragma once
// The first page of a PDF rendered 512 pixels wide by PDFium, as an opaque RGBA picture.

#include "thumbnail/rgba_image.h"

#include <filesystem>

namespace tamsorel {

class MemoryBudget;

inline constexpr float kPdfThumbnailWidth = 512.0f;

// The bitmap size of a page of W × H points: s = 512 / W, each side rounded half away from
// zero in 32-bit floats and saturated to a signed 32-bit value (NaN gives 0).
struct PdfBitmapSize {
    int32_t width = 0;
    int32_t height = 0;
};
PdfBitmapSize pdf_bitmap_size(float page_width, float page_height);

// Renders the first page of `source`, holding the process-wide PDF lock for the whole call
// (search, binding and every PDFium call). Errors: "pdfium ライブラリが見つかりません
// (SKILLS.md 参照)", "pdfium のロードに失敗: {}", "PDF を開けません: {}",
// "PDF にページがありません: {}", "PDF のレンダリングに失敗: {}", "PDF ビットマップの変換に失敗",
// and for a page too tall for a WebP picture the encoder's error, before any bitmap exists.
// The bitmap and its copy are reserved from `budget` once the page's size is known (a wait for
// it holds the lock); without one, from a budget of the default size of its own.
Result<RgbaImage> render_pdf_page(const std::filesystem::path& source, MemoryBudget& budget);
Result<RgbaImage> render_pdf_page(const std::filesystem::path& source);

}  // namespace tamsorel
