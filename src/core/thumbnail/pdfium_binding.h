#pragma once
// Finding the PDFium library file and binding its functions, once per process.
// Everything here must be called with pdfium_lock() held: the lock serialises the search, the
// binding and every call into the library.

#include "error/result.h"
#include "thumbnail/pdfium_api.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace tamsorel {

// The process-wide lock of all PDF rendering.
std::mutex& pdfium_lock();

// On Linux the library file is "libpdfium.so".
inline constexpr const char* kPdfiumFileName = "libpdfium.so";
inline constexpr const char* kPdfiumEnvVar = "TAMSOREL_PDFIUM";

// The folder of the running program (from /proc/self/exe, links resolved); nullopt when it
// cannot be determined.
std::optional<std::filesystem::path> program_folder();

// The candidates next to a program in folder `dir`, in search order: the folder itself, its
// "resources/pdfium", then "../Resources/resources/pdfium".
std::vector<std::filesystem::path> pdfium_candidates(const std::filesystem::path& dir);

// The library file to use, searched anew on every call: TAMSOREL_PDFIUM when it is set, valid
// UTF-8 and names an existing regular file (links followed), else the first existing
// candidate next to the program. Relative values are made absolute, so the loader never
// searches its own path list.
std::optional<std::filesystem::path> locate_pdfium_library();

// The resolved functions.
struct PdfiumFunctions {
    pdfium::InitLibraryFn FPDF_InitLibrary;
    pdfium::LoadCustomDocumentFn FPDF_LoadCustomDocument;
    pdfium::GetLastErrorFn FPDF_GetLastError;
    pdfium::InitFormFillEnvironmentFn FPDFDOC_InitFormFillEnvironment;
    pdfium::GetFormTypeFn FPDF_GetFormType;
    pdfium::ExitFormFillEnvironmentFn FPDFDOC_ExitFormFillEnvironment;
    pdfium::GetPageCountFn FPDF_GetPageCount;
    pdfium::LoadPageFn FPDF_LoadPage;
    pdfium::GetPageSizeFFn FPDF_GetPageWidthF;
    pdfium::GetPageSizeFFn FPDF_GetPageHeightF;
    pdfium::BitmapCreateExFn FPDFBitmap_CreateEx;
    pdfium::BitmapFillRectFn FPDFBitmap_FillRect;
    pdfium::RenderPageBitmapFn FPDF_RenderPageBitmap;
    pdfium::FFLDrawFn FPDF_FFLDraw;
    pdfium::BitmapGetBufferFn FPDFBitmap_GetBuffer;
    pdfium::BitmapGetIntFn FPDFBitmap_GetStride;
    pdfium::BitmapGetIntFn FPDFBitmap_GetWidth;
    pdfium::BitmapGetIntFn FPDFBitmap_GetHeight;
    pdfium::ClosePageFn FPDF_ClosePage;
    pdfium::CloseDocumentFn FPDF_CloseDocument;
    pdfium::BitmapDestroyFn FPDFBitmap_Destroy;
    // Whether the library holds the whole file in memory from the load on, instead of reading
    // its blocks on demand as PDFium does: it says so by exporting kWholeDocumentSymbol.
    bool holds_whole_file;
};

// Exported by a library that reads every block of the file at the load (the bundled stand-in);
// PDFium does not export it.
inline constexpr const char* kWholeDocumentSymbol = "TAMSOREL_LoadsWholeDocument";

// Binds the library once: when nothing is bound yet, loads `found`, resolves every function
// and calls FPDF_InitLibrary; a failure leaves the binding unset so a later call tries again.
// Once bound, `found` is not loaded again and the library stays loaded for the process's life.
// Error: "pdfium のロードに失敗: {}" with the loader's text.
Result<const PdfiumFunctions*> bind_pdfium(const std::filesystem::path& found);

}  // namespace tamsorel
