#include "thumbnail/pdf_render.h"

#include "metadata/picture_bytes.h"
#include "thumbnail/memory_budget.h"
#include "thumbnail/pdfium_binding.h"

#include <webp/encode.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel {
namespace {

AppError open_failure(const std::string& text) { return AppError::library("PDF を開けません: " + text); }
AppError no_page(const std::string& text) { return AppError::library("PDF にページがありません: " + text); }
AppError render_failure(const std::string& text) { return AppError::library("PDF のレンダリングに失敗: " + text); }

std::string error_kind(unsigned long code) {
    std::string kind;
    switch (code) {
    case pdfium::kErrSuccess: kind = "理由は報告されていません"; break;
    case pdfium::kErrUnknown: kind = "不明なエラー"; break;
    case pdfium::kErrFile: kind = "ファイルが見つからないか読めません"; break;
    case pdfium::kErrFormat: kind = "PDF ではないか壊れています"; break;
    case pdfium::kErrPassword: kind = "パスワードが必要です"; break;
    case pdfium::kErrSecurity: kind = "対応していないセキュリティ方式です"; break;
    case pdfium::kErrPage: kind = "ページが見つからないか壊れています"; break;
    default: kind = "エラー"; break;
    }
    return kind + " (pdfium エラー " + std::to_string(code) + ")";
}

int32_t saturate_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// The file alone is more than the budget: refused in the words of a picture too large for it.
AppError too_large(uint64_t need, const MemoryBudget& budget) {
    std::string text = "ファイルが大きすぎます (読み込みに ";
    text += mib_text(need);
    text += " MiB 必要で、上限 ";
    text += mib_text(budget.capacity());
    text += " MiB を超えます)";
    return render_failure(text);
}

// The open source file, read block by block by PDFium until the document is closed.
class PdfSource {
public:
    ~PdfSource() {
        if (fd_ >= 0) ::close(fd_);
    }
    Status open(const std::filesystem::path& path) {
        if (path.native().find('\0') != std::string::npos) return open_failure(os_error_text(EINVAL));
        // A stored file replaced by a link is not drawn: its picture would show another file.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd_ < 0) return open_failure(errno == ELOOP ? "通常のファイルではありません" : os_error_text(errno));
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return open_failure(os_error_text(errno));
        if (!S_ISREG(st.st_mode)) return open_failure("通常のファイルではありません");
        if (uint64_t(st.st_size) > std::numeric_limits<unsigned long>::max()) return open_failure("ファイルが大きすぎます");
        access_.m_FileLen = static_cast<unsigned long>(st.st_size);
        access_.m_GetBlock = &PdfSource::get_block;
        access_.m_Param = this;
        return ok_status();
    }
    FPDF_FILEACCESS* access() { return &access_; }
    uint64_t size() const { return access_.m_FileLen; }

private:
    // Into the renderer's buffer, through the one reader of pictures' bytes.
    static int get_block(void* param, unsigned long position, unsigned char* buf, unsigned long size) {
        auto* self = static_cast<PdfSource*>(param);
        const PictureBytes file = PictureBytes::in_file(self->fd_, self->access_.m_FileLen);
        return file.read_into(position, buf, size) == size ? 1 : 0;
    }
    int fd_ = -1;
    FPDF_FILEACCESS access_{};
};

// Owners of the PDFium objects of one render; each releases its object through the binding.
template <class H, class Fn>
class Owned {
public:
    Owned(H h, Fn release) : h_(h), release_(release) {}
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    H get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() {
        if (h_) release_(h_);
        h_ = nullptr;
    }

private:
    H h_;
    Fn release_;
};

Result<RgbaImage> render_locked(const std::filesystem::path& source, MemoryBudget& budget) {
    auto found = locate_pdfium_library();
    if (!found) return AppError::library("pdfium ライブラリが見つかりません (SKILLS.md 参照)");
    TAM_ASSIGN(const PdfiumFunctions* f, bind_pdfium(*found));

    PdfSource file;
    TAM_TRY(file.open(source));
    // A renderer that holds the whole file holds it beside the bitmaps: its bytes are reserved
    // first, and a file whose bytes alone pass the budget is not loaded.
    const auto whole = f->holds_whole_file ? budget.reserve(file.size()) : std::optional<MemoryBudget::Reservation>();
    if (f->holds_whole_file && !whole) return too_large(file.size(), budget);
    Owned doc(f->FPDF_LoadCustomDocument(file.access(), nullptr), f->FPDF_CloseDocument);
    if (!doc) return open_failure(error_kind(f->FPDF_GetLastError()));

    FPDF_FORMFILLINFO form_info{};
    form_info.version = 2;
    Owned form(f->FPDFDOC_InitFormFillEnvironment(doc.get(), &form_info), f->FPDFDOC_ExitFormFillEnvironment);
    if (form && f->FPDF_GetFormType(doc.get()) == pdfium::kFormTypeNone) form.reset();

    if (f->FPDF_GetPageCount(doc.get()) <= 0) return no_page("ページ数が 0 です");
    Owned page(f->FPDF_LoadPage(doc.get(), 0), f->FPDF_ClosePage);
    if (!page) return no_page(error_kind(f->FPDF_GetLastError()));

    const PdfBitmapSize size = pdf_bitmap_size(f->FPDF_GetPageWidthF(page.get()), f->FPDF_GetPageHeightF(page.get()));
    if (size.width < 1 || size.height < 1) {
        return render_failure("ページの大きさが不正です (" + std::to_string(size.width) + "×" +
                              std::to_string(size.height) + ")");
    }
    // A page far taller than wide would need a bitmap of gigabytes that no WebP picture could
    // hold anyway; it fails as the encoder would, before anything is allocated.
    if (size.height > WEBP_MAX_DIMENSION) {
        return AppError::library("WebP エンコードに失敗: 画像の大きさが WebP の上限を超えています (" +
                                 std::to_string(size.width) + "×" + std::to_string(size.height) + ")");
    }

    // The renderer's bitmap and the copy handed to the encoder.
    const uint64_t need = 2 * uint64_t(size.width) * uint64_t(size.height) * 4;
    // Beside the file already held, the bitmaps could never fit: refused rather than waited for.
    const uint64_t file_held = whole ? whole->bytes() : 0;
    const auto held = need + file_held <= budget.capacity() ? budget.reserve(need, uint64_t(size.width) * uint64_t(size.height)) : std::nullopt;
    if (!held) {
        return render_failure("ページが大きすぎます (" + std::to_string(size.width) + "×" + std::to_string(size.height) +
                              (file_held ? ", 読み込みと描画に " : ", 描画に ") + mib_text(need + file_held) +
                              " MiB 必要で、上限 " + mib_text(budget.capacity()) +
                              " MiB を超えます)");
    }
    Owned bitmap(f->FPDFBitmap_CreateEx(size.width, size.height, pdfium::kBitmapBgra, nullptr, 0),
                 f->FPDFBitmap_Destroy);
    if (!bitmap) return render_failure("ビットマップを作成できません");
    // The result of FillRect is not used (older PDFium builds return nothing).
    f->FPDFBitmap_FillRect(bitmap.get(), 0, 0, size.width, size.height, 0xFFFFFFFFul);
    const int flags = pdfium::kRenderAnnotations | pdfium::kRenderReverseByteOrder;
    f->FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, size.width, size.height, 0, flags);
    if (form) f->FPDF_FFLDraw(form.get(), bitmap.get(), page.get(), 0, 0, size.width, size.height, 0, flags);

    const auto* buffer = static_cast<const uint8_t*>(f->FPDFBitmap_GetBuffer(bitmap.get()));
    const int stride = f->FPDFBitmap_GetStride(bitmap.get());
    const int bw = f->FPDFBitmap_GetWidth(bitmap.get());
    const int bh = f->FPDFBitmap_GetHeight(bitmap.get());
    const AppError convert_failure = AppError::library("PDF ビットマップの変換に失敗");
    if (!buffer || bw <= 0 || bh <= 0 || stride <= 0) return convert_failure;
    const size_t row = size_t(bw) * 4;
    if (size_t(stride) * size_t(bh) < row * size_t(bh) || size_t(stride) < row) return convert_failure;
    RgbaImage out;
    out.width = uint32_t(bw);
    out.height = uint32_t(bh);
    out.rgba.resize(row * size_t(bh));
    for (int y = 0; y < bh; ++y) std::memcpy(out.rgba.data() + size_t(y) * row, buffer + size_t(y) * size_t(stride), row);

    page.reset();
    form.reset();
    doc.reset();
    bitmap.reset();
    return out;
}

}  // namespace

PdfBitmapSize pdf_bitmap_size(float page_width, float page_height) {
    const float s = kPdfThumbnailWidth / page_width;
    return {saturate_i32(std::round(page_width * s)), saturate_i32(std::round(page_height * s))};
}

Result<RgbaImage> render_pdf_page(const std::filesystem::path& source) {
    MemoryBudget own(default_thumbnail_budget_bytes());
    return render_pdf_page(source, own);
}

Result<RgbaImage> render_pdf_page(const std::filesystem::path& source, MemoryBudget& budget) {
    std::lock_guard lock(pdfium_lock());
    try {
        return render_locked(source, budget);
    } catch (const std::bad_alloc&) {
        return render_failure("メモリを確保できません");
    }
}

}  // namespace tamsorel
