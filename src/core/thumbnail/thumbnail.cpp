#include "thumbnail/thumbnail.h"

#include "metadata/exif.h"
#include "metadata/exif_block.h"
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
#include <sys/stat.h>
#include <new>
#include <optional>

namespace tamsorel {
namespace {

// Read from the file itself, opened without following a link as the decoders open it, and from
// its EXIF block alone, reduced; what that read holds is reserved from the budget like a
// decode's memory.
std::optional<uint32_t> orientation_of(const std::filesystem::path& source, MemoryBudget& budget) {
    const UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto held = budget.reserve(kExifReadBytes);
    if (!held) return std::nullopt;
    return read_exif_facts(PictureBytes::in_file(fd.get(), uint64_t(st.st_size)), *held).orientation;
}

Result<RgbaImage> image_thumbnail(const std::filesystem::path& source, MemoryBudget& budget) {
    TAM_ASSIGN(DecodedImage resized, decode_fitted(source, budget));
    // The turn comes after the resize (and after the 8-bit conversion, which commutes with it).
    RgbaImage rgba = to_rgba8(resized);
    const auto orientation = orientation_of(source, budget);
    return apply_orientation(std::move(rgba), orientation.value_or(1));
}

Result<WebPBytes> render(const std::filesystem::path& source, MemoryBudget& budget) {
    Result<RgbaImage> picture =
        source_extension(source) == "pdf" ? render_pdf_page(source, budget) : image_thumbnail(source, budget);
    if (!picture) return std::move(picture).error();
    return encode_webp(*picture);
}

// Runs one half, turning what it throws into the error the thumbnail fails with.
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

// Decoders and the PDF renderer open by name, so they are given the file's name inside its
// folder as opened beneath the library (no link on the way); a link at the file's own name
// they refuse themselves.
Result<WebPBytes> render_stored_thumbnail(const StoredPath& source, MemoryBudget& budget) {
    auto folder = StoredFolder::open(source.folder());
    if (!folder.ok()) return thumbnail_failure(folder.error().text());
    const std::filesystem::path named = folder->proc_path(source.name());
    return guarded([&] { return render(named, budget); });
}

Result<WebPBytes> render_stored_thumbnail(const StoredPath& source) {
    MemoryBudget own(default_thumbnail_budget_bytes());
    return render_stored_thumbnail(source, own);
}

Status store_thumbnail(const StoredPath& target, const WebPBytes& bytes) {
    TAM_ASSIGN(StoredFolder folder, StoredFolder::open(target.folder(), true));
    return guarded([&] { return write_thumbnail_into(folder.fd(), target.name(), bytes.data(), bytes.size()); });
}

Status make_thumbnail(const StoredPath& source, const StoredPath& target) {
    TAM_ASSIGN(WebPBytes bytes, render_stored_thumbnail(source));
    return store_thumbnail(target, bytes);
}

}  // namespace tamsorel
