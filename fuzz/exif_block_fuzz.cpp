// Any bytes as a picture: its EXIF block found and reduced within the reader's own bound, and the
// reduced block parsed by Exiv2 as the readers parse it. A reduced block is never larger than its
// bound and reduces again to itself.
#include "metadata/exif_block.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamsorel;
    const PictureBytes picture = PictureBytes::in_memory(size ? data : nullptr, size);
    ByteAllowance allowance(kExifReadBytes);
    const auto block = read_exif_block(picture, allowance);
    if (!block) return 0;
    if (block->size() > kMostReducedExifBytes) std::abort();
    ByteAllowance again(kExifReduceBytes);
    const auto twice =
        reduce_exif(PictureBytes::in_memory(block->data(), block->size()), ExifWindow{0, block->size()}, again);
    if (!twice || twice->size() != block->size() || std::memcmp(twice->data(), block->data(), block->size()) != 0) {
        std::abort();
    }
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, block->data(), static_cast<uint32_t>(block->size()));
        // Only the fields read: three directories of at most five, two and four.
        if (exif.count() > 11) std::abort();
    } catch (...) {
    }
    return 0;
}
