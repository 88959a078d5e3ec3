#pragma once
// The chunks of a WebP file found by their headers alone: each header is read and the chunk's
// payload stepped over, so what a file carries beside its picture (metadata, chunks of
// unknown kinds, the frames after the first) is never read or held. The picture's own chunks are
// then read, once their memory is reserved, into a compact file of only what a decoder needs.

#include "thumbnail/decoded_image.h"
#include "metadata/picture_bytes.h"

#include <optional>
#include <string>

namespace tamsorel {

// Where a chunk's payload lies in the file, and its declared size (the pad byte not counted).
// The size of the extended header ("VP8X") libwebp reads.
inline constexpr uint32_t kVp8xBytes = 10;

struct RiffChunk {
    uint64_t at = 0;
    uint32_t size = 0;
    uint64_t end() const { return at + size + (size & 1); }
};

// The chunks a still picture or the first frame of an animation is drawn from.
struct WebPLayout {
    uint64_t file_size = 0;
    uint64_t riff_end = 0;  // where the RIFF says its data ends, within the file
    std::optional<RiffChunk> vp8x;  // the extended header
    uint8_t vp8x_flags = 0;
    uint32_t canvas_width = 0, canvas_height = 0;  // from the extended header
    std::optional<RiffChunk> anim;  // an animation's parameters
    std::optional<RiffChunk> frame;  // the first frame of an animation (an "ANMF" payload)
    std::optional<RiffChunk> alpha;  // "ALPH", for a lossy picture
    std::optional<RiffChunk> image;  // "VP8 " or "VP8L"
    bool lossless = false;           // the image chunk is "VP8L"
    bool bare = false;               // no RIFF: the whole file is the picture's stream
};

// The chunk headers of a WebP file (or of an animation frame's payload, when `frame` is given:
// its 16 bytes of placement first, then its own chunks). A file that is no WebP, or whose
// picture chunk is missing, is refused in the decoder's words.
Result<WebPLayout> read_webp_layout(const PictureBytes& picture);
Result<WebPLayout> read_frame_layout(const PictureBytes& picture, const WebPLayout& outer);

// The frame's placement on the canvas: its 16 header bytes, decoded.
struct FramePlacement {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};
Result<FramePlacement> read_frame_placement(const PictureBytes& picture, const RiffChunk& frame);

// A still WebP file of only the extended header, the alpha plane and the picture chunk, the
// bytes after the picture (up to `trailing` of them, within the RIFF) kept: a lossless stream may
// run on past its chunk's declared size. With `payload_limit` only the first bytes of the picture
// chunk are read, enough for its header, and no alpha plane; the sizes stay those of the whole
// file. Its memory is taken from `allowance` once, before a byte is read, and each chunk is read
// straight into its place, once.
uint64_t compact_webp_bytes(const WebPLayout& layout, uint64_t trailing);
Result<HeldBytes> read_compact_webp(const PictureBytes& picture, const WebPLayout& layout, uint64_t trailing, ByteAllowance& allowance,
                                    std::optional<uint32_t> payload_limit = {});

// The alpha plane and the picture chunk of an animation frame, as libwebp decodes a frame.
uint64_t frame_bitstream_bytes(const WebPLayout& frame);
Result<HeldBytes> read_frame_bitstream(const PictureBytes& picture, const WebPLayout& frame, ByteAllowance& allowance);

}  // namespace tamsorel
