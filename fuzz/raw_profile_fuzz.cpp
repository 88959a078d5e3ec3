// Any bytes as the text of a PNG's "Raw profile type exif": the first byte picks the chunk (tEXt,
// zTXt, iTXt compressed or not), the rest is its text, deflated here for the compressed ones so
// that the inflater and the hexadecimal decoder see streams of every shape, bombs among them.
// What comes out is never longer than the bound, and the allowance is never passed.
#include "metadata/png_text_exif.h"

#include <zlib.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamsorel;
    if (size == 0) return 0;
    static const char* const kTypes[] = {"tEXt", "zTXt", "iTXt", "iTXt"};
    const unsigned pick = data[0] % 4;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string payload = text;
    if (pick == 1 || pick == 2) {
        uLongf packed = compressBound(uLong(text.size()));
        payload.resize(packed);
        if (compress2(reinterpret_cast<Bytef*>(payload.data()), &packed, reinterpret_cast<const Bytef*>(text.data()),
                      uLong(text.size()), data[0] >> 2 & 9) != Z_OK) {
            return 0;
        }
        payload.resize(packed);
    }
    std::string chunk("Raw profile type exif", 22);
    if (pick == 1) chunk += std::string(1, '\0');
    if (pick == 2) chunk += std::string("\1\0\0\0", 4);
    if (pick == 3) chunk += std::string("\0\0\0\0", 4);
    chunk += payload;
    const PictureBytes picture = PictureBytes::in_memory(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    ByteAllowance allowance(kRawProfileReadBytes);
    const auto block = read_raw_profile_exif(picture, PngTextChunk{0, uint32_t(chunk.size()), kTypes[pick]}, allowance);
    if (block && (block->size() == 0 || block->size() > kMostRawProfileBytes)) std::abort();
    return 0;
}
