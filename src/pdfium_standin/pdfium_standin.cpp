// A small library with PDFium's C interface for the functions the thumbnail binding resolves,
// rendering with poppler. It keeps PDFium's conventions where the binding relies on them:
// page sizes in points after the page's own rotation, BGRA bitmaps (RGBA with the
// reverse-byte-order flag) into which the page is drawn over what the bitmap already holds,
// FPDF_GetLastError codes (3 for a damaged file, 4 for a document that needs a password).
// Every function catches everything: nothing may unwind into the caller.

#include "thumbnail/pdfium_api.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace tamsorel::pdfium;

std::atomic<unsigned long> g_last_error{kErrSuccess};

struct Document {
    std::unique_ptr<poppler::document> doc;
};
struct Page {
    std::unique_ptr<poppler::page> page;
};
struct Bitmap {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> own;
    uint8_t* buffer = nullptr;
};
struct Form {
    Document* doc = nullptr;
};

Document* as_doc(FPDF_DOCUMENT d) { return reinterpret_cast<Document*>(d); }
Page* as_page(FPDF_PAGE p) { return reinterpret_cast<Page*>(p); }
Bitmap* as_bitmap(FPDF_BITMAP b) { return reinterpret_cast<Bitmap*>(b); }
Form* as_form(FPDF_FORMHANDLE f) { return reinterpret_cast<Form*>(f); }

void ignore_poppler_message(const std::string&, void*) {}

// The page's width and height in points, rotation applied.
void page_size(const poppler::page& p, double& w, double& h) {
    const poppler::rectf box = p.page_rect(poppler::crop_box);
    w = box.width();
    h = box.height();
    const auto o = p.orientation();
    if (o == poppler::page::landscape || o == poppler::page::seascape) std::swap(w, h);
}

}  // namespace

STANDIN_EXPORT void FPDF_InitLibrary() {
    try {
        poppler::set_debug_error_function(ignore_poppler_message, nullptr);
    } catch (...) {
    }
}

// poppler parses a document from memory, so every block of the file is read at the load and kept
// until the document is closed; the caller counts the file's size in what it reserves.
STANDIN_EXPORT int TAMSOREL_LoadsWholeDocument() { return 1; }

STANDIN_EXPORT unsigned long FPDF_GetLastError() { return g_last_error.load(); }

STANDIN_EXPORT FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* access, FPDF_BYTESTRING password) {
    try {
        if (!access || !access->m_GetBlock) {
            g_last_error = kErrFile;
            return nullptr;
        }
        poppler::byte_array data(access->m_FileLen);
        // Read in blocks, as PDFium would.
        constexpr unsigned long kBlock = 1 << 20;
        for (unsigned long pos = 0; pos < access->m_FileLen; pos += kBlock) {
            const unsigned long n = std::min(kBlock, access->m_FileLen - pos);
            if (!access->m_GetBlock(access->m_Param, pos,
                                    reinterpret_cast<unsigned char*>(data.data()) + pos, n)) {
                g_last_error = kErrFile;
                return nullptr;
            }
        }
        const std::string pw = password ? password : "";
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&data, pw, pw));
        if (!doc) {
            g_last_error = kErrFormat;
            return nullptr;
        }
        if (doc->is_locked()) {
            g_last_error = kErrPassword;
            return nullptr;
        }
        g_last_error = kErrSuccess;
        return reinterpret_cast<FPDF_DOCUMENT>(new Document{std::move(doc)});
    } catch (...) {
        g_last_error = kErrUnknown;
        return nullptr;
    }
}

STANDIN_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT doc) { delete as_doc(doc); }

STANDIN_EXPORT FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT doc, FPDF_FORMFILLINFO* info) {
    if (!doc || !info || info->version < 1 || info->version > 2) return nullptr;
    try {
        return reinterpret_cast<FPDF_FORMHANDLE>(new Form{as_doc(doc)});
    } catch (...) {
        return nullptr;
    }
}

// poppler draws form fields with the page itself, so no document keeps a form of its own here.
STANDIN_EXPORT int FPDF_GetFormType(FPDF_DOCUMENT) { return kFormTypeNone; }

STANDIN_EXPORT void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE form) { delete as_form(form); }

STANDIN_EXPORT void FPDF_FFLDraw(FPDF_FORMHANDLE, FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int) {}

STANDIN_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT doc) {
    try {
        return doc ? as_doc(doc)->doc->pages() : 0;
    } catch (...) {
        return 0;
    }
}

STANDIN_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT doc, int index) {
    try {
        if (!doc || index < 0 || index >= as_doc(doc)->doc->pages()) {
            g_last_error = kErrPage;
            return nullptr;
        }
        std::unique_ptr<poppler::page> page(as_doc(doc)->doc->create_page(index));
        if (!page) {
            g_last_error = kErrPage;
            return nullptr;
        }
        return reinterpret_cast<FPDF_PAGE>(new Page{std::move(page)});
    } catch (...) {
        g_last_error = kErrPage;
        return nullptr;
    }
}

STANDIN_EXPORT void FPDF_ClosePage(FPDF_PAGE page) { delete as_page(page); }

STANDIN_EXPORT float FPDF_GetPageWidthF(FPDF_PAGE page) {
    if (!page) return 0;
    double w = 0, h = 0;
    page_size(*as_page(page)->page, w, h);
    return float(w);
}

STANDIN_EXPORT float FPDF_GetPageHeightF(FPDF_PAGE page) {
    if (!page) return 0;
    double w = 0, h = 0;
    page_size(*as_page(page)->page, w, h);
    return float(h);
}

STANDIN_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
    if (width <= 0 || height <= 0 || format != kBitmapBgra) return nullptr;
    try {
        const int64_t row = int64_t(width) * 4;
        if (row > INT32_MAX) return nullptr;
        auto bm = std::make_unique<Bitmap>();
        bm->width = width;
        bm->height = height;
        if (first_scan) {
            if (stride < row) return nullptr;
            bm->stride = stride;
            bm->buffer = static_cast<uint8_t*>(first_scan);
        } else {
            bm->stride = int(row);
            bm->own.assign(size_t(row) * size_t(height), 0);
            bm->buffer = bm->own.data();
        }
        return reinterpret_cast<FPDF_BITMAP>(bm.release());
    } catch (...) {
        return nullptr;
    }
}

STANDIN_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) { delete as_bitmap(bitmap); }
STANDIN_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->buffer : nullptr; }
STANDIN_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->stride : 0; }
STANDIN_EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->width : 0; }
STANDIN_EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->height : 0; }

// `color` is 0xAARRGGBB; a BGRA bitmap holds it as the bytes B, G, R, A.
STANDIN_EXPORT FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                                             FPDF_DWORD color) {
    if (!bitmap) return 0;
    Bitmap& bm = *as_bitmap(bitmap);
    const int x0 = std::max(left, 0), y0 = std::max(top, 0);
    const int x1 = int(std::min<int64_t>(int64_t(left) + width, bm.width));
    const int y1 = int(std::min<int64_t>(int64_t(top) + height, bm.height));
    const uint8_t px[4] = {uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), uint8_t(color >> 24)};
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = bm.buffer + size_t(y) * size_t(bm.stride);
        for (int x = x0; x < x1; ++x) std::memcpy(row + size_t(x) * 4, px, 4);
    }
    return 1;
}

// Draws the page scaled to size_x × size_y at (start_x, start_y), over the bitmap's content.
STANDIN_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x,
                                          int size_y, int rotate, int flags) {
    if (!bitmap || !page || size_x <= 0 || size_y <= 0) return;
    try {
        Bitmap& bm = *as_bitmap(bitmap);
        const poppler::page& p = *as_page(page)->page;
        double pw = 0, ph = 0;
        page_size(p, pw, ph);
        if (rotate & 1) std::swap(pw, ph);
        if (pw <= 0 || ph <= 0) return;
        poppler::page_renderer renderer;
        renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
        renderer.set_image_format(poppler::image::format_argb32);
        renderer.set_paper_color(0x00ffffff);  // transparent: the bitmap's content shows through
        // Only the part that lands inside the bitmap is rendered.
        const int x0 = std::max(start_x, 0), y0 = std::max(start_y, 0);
        const int x1 = int(std::min<int64_t>(int64_t(start_x) + size_x, bm.width));
        const int y1 = int(std::min<int64_t>(int64_t(start_y) + size_y, bm.height));
        if (x1 <= x0 || y1 <= y0) return;
        const double xres = 72.0 * size_x / pw, yres = 72.0 * size_y / ph;
        poppler::image img = renderer.render_page(&p, xres, yres, x0 - start_x, y0 - start_y, x1 - x0, y1 - y0,
                                                  poppler::rotation_enum(rotate & 3));
        if (!img.is_valid() || img.format() != poppler::image::format_argb32) return;
        const bool rgba_order = (flags & kRenderReverseByteOrder) != 0;
        const int rows = std::min(img.height(), y1 - y0), cols = std::min(img.width(), x1 - x0);
        for (int y = 0; y < rows; ++y) {
            const auto* src = reinterpret_cast<const uint8_t*>(img.const_data()) + size_t(y) * size_t(img.bytes_per_row());
            uint8_t* dst = bm.buffer + size_t(y0 + y) * size_t(bm.stride) + size_t(x0) * 4;
            for (int x = 0; x < cols; ++x, src += 4, dst += 4) {
                // poppler's ARGB32 is a native-endian word: bytes B, G, R, A, premultiplied.
                const unsigned a = src[3];
                const unsigned inv = 255 - a;
                const uint8_t b = uint8_t(src[0] + (dst[rgba_order ? 2 : 0] * inv + 127) / 255);
                const uint8_t g = uint8_t(src[1] + (dst[1] * inv + 127) / 255);
                const uint8_t r = uint8_t(src[2] + (dst[rgba_order ? 0 : 2] * inv + 127) / 255);
                const uint8_t out_a = uint8_t(a + (dst[3] * inv + 127) / 255);
                dst[0] = rgba_order ? r : b;
                dst[1] = g;
                dst[2] = rgba_order ? b : r;
                dst[3] = out_a;
            }
        }
    } catch (...) {
    }
}
