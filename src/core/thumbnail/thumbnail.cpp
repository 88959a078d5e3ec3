#include "thumbnail/thumbnail.h"

#include "metadata/exif.h"
#include "thumbnail/decoders.h"
#include "thumbnail/memory_budget.h"
#include "thumbnail/pdf_render.h"
#include "thumbnail/rgba_image.h"
#include "thumbnail/source_file.h"
#include "thumbnail/thumbnail_file.h"
#include "thumbnail/webp_encode.h"

#include "library/stored_files.h"
#include "util/unique_fd.h"

#include <exception>
#include <fcntl.h>
#include <new>
#include <optional>

namespace tamsorel {
namespace {

// The EXIF parser opens by name and follows a link there: it is given the file itself, opened
// without following one, as the decoders open it.
std::optional<uint32_t> orientation_of(const std::filesystem::path& source) {
    const UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    return read_exif_orientation(open_file_path(fd.get()));
}

Result<RgbaImage> image_thumbnail(const std::filesystem::path& source, MemoryBudget& budget) {
    TAM_ASSIGN(DecodedImage resized, decode_fitted(source, budget));
    // The turn comes after the resize (and after the 8-bit conversion, which commutes with it).
    RgbaImage rgba = to_rgba8(resized);
    const auto orientation = orientation_of(source);
    return apply_orientation(std::move(rgba), orientation.value_or(1));
}

Result<WebPBytes> render(const std::filesystem::path& source, MemoryBudget& budget) {
    Result<RgbaImage> picture =
        source_extension(source) == "pdf" ? render_pdf_page(source) : image_thumbnail(source, budget);
    if (!picture) return std::move(picture).error();
    return encode_webp(*picture);
}

// Runs one half, turning what it throws into the error generate_thumbnail reports.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return AppError::library("サムネイル生成に失敗: メモリを確保できません");
    } catch (const std::exception& e) {
        return AppError::library(std::string("サムネイル生成に失敗: ") + e.what());
    }
}

}  // namespace

Result<WebPBytes> render_thumbnail(const std::filesystem::path& source, MemoryBudget& budget) {
    return guarded([&] { return render(source, budget); });
}

Result<WebPBytes> render_thumbnail(const std::filesystem::path& source) {
    MemoryBudget own(default_thumbnail_budget_bytes());
    return render_thumbnail(source, own);
}

Status store_thumbnail(const std::filesystem::path& target, const WebPBytes& bytes) {
    return guarded([&] { return write_thumbnail_file(target, bytes.data(), bytes.size()); });
}

Status store_thumbnail_at(int folder_fd, const std::string& name, const WebPBytes& bytes) {
    return guarded([&] { return write_thumbnail_file_at(folder_fd, name, bytes.data(), bytes.size()); });
}

Status generate_thumbnail(const std::filesystem::path& source, const std::filesystem::path& target) {
    TAM_ASSIGN(WebPBytes bytes, render_thumbnail(source));
    return store_thumbnail(target, bytes);
}

}  // namespace tamsorel
