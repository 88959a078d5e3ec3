#include "thumbnail/fitted_resize.h"

#include "thumbnail/alpha_weighting.h"

namespace tamsorel {

Result<DecodedImage> fit_decoded(DecodedImage decoded) {
    const ThumbSize size = fit_thumbnail_size(decoded.width, decoded.height);
    const bool weighted = premultiply_alpha(decoded);
    TAM_ASSIGN(DecodedImage resized, resize_box(decoded, size.width, size.height));
    if (weighted) unpremultiply_alpha(resized);
    return resized;
}

Result<DecodedImage> fit_rows(const StreamedShape& shape, RowReader read_row) {
    const ThumbSize size = fit_thumbnail_size(shape.width, shape.height);
    // Rows without a translucent pixel are left as they are, as in the whole picture; the result
    // is divided out only when some row was weighted.
    bool weighted = false;
    RowReader weighing = [&](uint8_t* dst) {
        if (!read_row(dst)) return false;
        weighted = premultiply_alpha(dst, shape.width, shape.channels, shape.type) || weighted;
        return true;
    };
    const bool has_alpha = (shape.channels == 2 || shape.channels == 4) && !shape.opaque;
    TAM_ASSIGN(DecodedImage resized, resize_box_streamed(shape, size.width, size.height,
                                                         has_alpha ? std::move(weighing) : std::move(read_row)));
    if (weighted) unpremultiply_alpha(resized);
    return resized;
}

}  // namespace tamsorel
