/*
 * Finds the PDFium library file and binds its functions once per process. locate_pdfium_library
 * tries the TAMSOREL_PDFIUM variable first, then the fixed candidates beside the running program,
 * and checks the files again on every call. bind_pdfium loads the file and resolves each function
 * into a local PdfiumFunctions. Only when every function resolves does it call FPDF_InitLibrary
 * and publish the result through g_bound, which later calls return without loading anything.
 */
#include "thumbnail/pdfium_binding.h"

#include "util/unicode.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace tamsorel {
namespace {

// stat follows links, so a link that ends at a regular file is accepted.
bool names_regular_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

AppError load_failure(const std::string& text) { return AppError::library("pdfium のロードに失敗: " + text); }

// Set once, under the lock, and never cleared: the library is never unloaded.
const PdfiumFunctions* g_bound = nullptr;

template <class Fn>
bool resolve(void* handle, const char* name, Fn& out, std::string& missing) {
    // Clears any stale loader message before the lookup.
    dlerror();
    void* sym = dlsym(handle, name);
    if (!sym) {
        // Only the first absent name is kept, so the error names one function.
        if (missing.empty()) missing = name;
        return false;
    }
    out = reinterpret_cast<Fn>(sym);
    return true;
}

}  // namespace

std::mutex& pdfium_lock() {
    static std::mutex lock;
    return lock;
}

std::optional<std::filesystem::path> program_folder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A failed readlink, an empty result or a bare name without a folder all give nullopt.
    if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

std::vector<std::filesystem::path> pdfium_candidates(const std::filesystem::path& dir) {
    return {dir / kPdfiumFileName, dir / "resources" / "pdfium" / kPdfiumFileName,
            dir / ".." / "Resources" / "resources" / "pdfium" / kPdfiumFileName};
}

std::optional<std::filesystem::path> locate_pdfium_library() {
    if (const char* env = std::getenv(kPdfiumEnvVar)) {
        const std::string value(env);
        // An empty or non-UTF-8 value is ignored and the search falls through to the candidates.
        if (!value.empty() && is_valid_utf8(value)) {
            std::error_code ec;
            std::filesystem::path p = std::filesystem::absolute(value, ec);
            if (!ec && names_regular_file(p)) return p;
        }
    }
    auto dir = program_folder();
    if (!dir) return std::nullopt;
    for (auto& candidate : pdfium_candidates(*dir)) {
        if (names_regular_file(candidate)) return candidate;
    }
    return std::nullopt;
}

Result<const PdfiumFunctions*> bind_pdfium(const std::filesystem::path& found) {
    if (g_bound) return g_bound;

    dlerror();
    // RTLD_NOW makes unresolved dependencies fail here instead of at the first call; RTLD_LOCAL
    // keeps the library's symbols out of the global namespace.
    void* handle = dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        // When the loader gives no text, the path itself becomes the message.
        return load_failure(to_valid_utf8(text ? std::string(text) : found.native()));
    }
    PdfiumFunctions resolved{};
    PdfiumFunctions* fns = &resolved;
    std::string missing;
    bool ok = true;
// resolve is evaluated before `&& ok`, so every name is still looked up after a failure.
#define TAM_RESOLVE(name) ok = resolve(handle, #name, fns->name, missing) && ok
    TAM_RESOLVE(FPDF_InitLibrary);
    TAM_RESOLVE(FPDF_LoadCustomDocument);
    TAM_RESOLVE(FPDF_GetLastError);
    TAM_RESOLVE(FPDFDOC_InitFormFillEnvironment);
    TAM_RESOLVE(FPDF_GetFormType);
    TAM_RESOLVE(FPDFDOC_ExitFormFillEnvironment);
    TAM_RESOLVE(FPDF_GetPageCount);
    TAM_RESOLVE(FPDF_LoadPage);
    TAM_RESOLVE(FPDF_GetPageWidthF);
    TAM_RESOLVE(FPDF_GetPageHeightF);
    TAM_RESOLVE(FPDFBitmap_CreateEx);
    TAM_RESOLVE(FPDFBitmap_FillRect);
    TAM_RESOLVE(FPDF_RenderPageBitmap);
    TAM_RESOLVE(FPDF_FFLDraw);
    TAM_RESOLVE(FPDFBitmap_GetBuffer);
    TAM_RESOLVE(FPDFBitmap_GetStride);
    TAM_RESOLVE(FPDFBitmap_GetWidth);
    TAM_RESOLVE(FPDFBitmap_GetHeight);
    TAM_RESOLVE(FPDF_ClosePage);
    TAM_RESOLVE(FPDF_CloseDocument);
    TAM_RESOLVE(FPDFBitmap_Destroy);
#undef TAM_RESOLVE
    if (!ok) {
        dlclose(handle);
        return load_failure(to_valid_utf8(found.native()) + ": 関数 " + missing + " がありません");
    }
    dlerror();
    // A missing marker symbol is not an error; it only leaves holds_whole_file false.
    resolved.holds_whole_file = dlsym(handle, kWholeDocumentSymbol) != nullptr;
    resolved.FPDF_InitLibrary();
    // The handle is deliberately never closed: the binding lives as long as the process.
    static PdfiumFunctions bound;
    // The copy goes into a function-local static so the returned pointer outlives this call.
    bound = resolved;
    g_bound = &bound;
    return g_bound;
}

}  // namespace tamsorel
