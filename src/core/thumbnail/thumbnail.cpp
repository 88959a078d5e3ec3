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

#include <exception>
#include <new>
#include <optional>

namespace tamsorel {
namespace {

// The picture is opened once, beneath its folder without following a link, and read through
// that one open file: its pixels by the decoder, its orientation from its EXIF block alone,
// reduced, with what that read holds reserved from the budget like a decode's memory.
Result<RgbaImage> image_thumbnail(const StoredPath& source, MemoryBudget& budget) {
    TAM_ASSIGN(const ImageFormat format, image_format_of(source.name()));
    Result<UniqueFd> fd = open_stored_file(source);
    if (!fd.ok()) return thumbnail_failure(fd.error().text());
    TAM_ASSIGN(const SourcePicture file, source_picture_of(std::move(fd).value()));
    TAM_ASSIGN(DecodedImage resized, decode_fitted(file.bytes(), format, budget));
    // The turn comes after the resize (and after the 8-bit conversion, which commutes with it).
    RgbaImage rgba = to_rgba8(resized);
    std::optional<uint32_t> orientation;
    if (auto held = budget.reserve(kExifReadBytes)) {
        orientation = read_exif_facts(file.bytes(), *held).orientation;
    }
    return apply_orientation(std::move(rgba), orientation.value_or(1));
}

// The PDF renderer opens by name, so it is given the file's name inside its folder as opened
// beneath the library (no link on the way); a link at the file's own name it refuses itself.
Result<RgbaImage> pdf_thumbnail(const StoredPath& source, MemoryBudget& budget) {
    auto folder = StoredFolder::open(source.folder());
    if (!folder.ok()) return thumbnail_failure(folder.error().text());
    return render_pdf_page(folder->proc_path(source.name()), budget);
}

Result<WebPBytes> render(const StoredPath& source, MemoryBudget& budget) {
    Result<RgbaImage> picture = source_extension(source.name()) == "pdf" ? pdf_thumbnail(source, budget)
                                                                         : image_thumbnail(source, budget);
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

Result<WebPBytes> render_stored_thumbnail(const StoredPath& source, MemoryBudget& budget) {
    return guarded([&] { return render(source, budget); });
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
