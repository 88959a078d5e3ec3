#pragma once
// The one shape every image decoder has: a picture opened on its bytes (PictureBytes, the one
// reader of a picture), its size and pixel format read from the header, then its rows handed out
// one at a time. The fitted loop reads them straight into the box resize, the whole-picture loop
// into one buffer (decoders.h); both reserve the memory the decode needs from the thumbnail
// budget before the first row.

#include "metadata/picture_bytes.h"
#include "thumbnail/source_file.h"
#include "thumbnail/box_resize.h"

#include <memory>
#include <optional>

namespace tamsorel {

class RowSource {
public:
    virtual ~RowSource() = default;

    // Size, pixel format and the order of the rows (the bottom row first for most BMP files).
    const StreamedShape& shape() const { return shape_; }
    size_t row_bytes() const { return size_t(shape_.width) * shape_.channels * sample_bytes(shape_.type); }

    // The memory the decoder itself holds while it hands out rows (its buffers and tables, and a
    // whole canvas, picture or file where it keeps one), known from the header before any pixel
    // is read. The rows it hands out are the caller's.
    virtual uint64_t working_bytes() const = 0;

    // Asks for the picture already reduced to `width` × `height` (smaller than its own size), for a
    // decoder that can draw it at that size itself, in memory of that size. One that does says
    // so, and its shape is that size from then on. Asked at most once, before working_bytes().
    virtual bool draw_at(uint32_t /*width*/, uint32_t /*height*/) { return false; }

    // Begins decoding, once, after that memory has been reserved.
    virtual Status start() { return ok_status(); }

    // The reservation the picture's bytes that the decoder holds are taken from; set before
    // start().
    void hold_from(ByteAllowance& reservation) { reservation_ = &reservation; }

    // Writes the next row (row_bytes()) into `dst`; false when it cannot be read.
    virtual bool next_row(uint8_t* dst) = 0;

    // Why the last row could not be read, in the decoder's words.
    virtual AppError failure() const = 0;

    // Keeps the file the picture is read from open as long as the decoder is (a decoder reads
    // the picture it was opened on, never opens a file itself).
    void keep_open(SourcePicture file) { file_.emplace(std::move(file)); }

protected:
    // What the decoder may hold of the file's bytes: the reservation, or nothing before it.
    ByteAllowance& reservation() { return reservation_ ? *reservation_ : nothing_; }

    StreamedShape shape_;

private:
    std::optional<SourcePicture> file_;  // closed after the decoder's own members are gone
    ByteAllowance* reservation_ = nullptr;
    ByteAllowance nothing_{0};
};

using RowSourcePtr = std::unique_ptr<RowSource>;

// A decoder of type T (made on the picture, with `Status open()`) opened on `picture`.
template <class T>
Result<RowSourcePtr> open_rows(const PictureBytes& picture) {
    auto rows = std::make_unique<T>(picture);
    TAM_TRY(rows->open());
    return RowSourcePtr(std::move(rows));
}

// The decoders, each yielding the first frame or page of its format, reading `picture`, which
// the caller keeps readable while the decoder lives.
Result<RowSourcePtr> open_png_rows(const PictureBytes& picture);
Result<RowSourcePtr> open_jpeg_rows(const PictureBytes& picture);
Result<RowSourcePtr> open_gif_rows(const PictureBytes& picture);
Result<RowSourcePtr> open_webp_rows(const PictureBytes& picture);
Result<RowSourcePtr> open_tiff_rows(const PictureBytes& picture);
Result<RowSourcePtr> open_bmp_rows(const PictureBytes& picture);

// Bytes in MiB, for sizing what decoders hold beside their rows.
inline constexpr uint64_t kMiB = 1024 * 1024;

}  // namespace tamsorel
