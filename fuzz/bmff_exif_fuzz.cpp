// Any bytes as the boxes of a HEIF or AVIF picture after its file-type box: the walk through
// meta, iinf, iloc and idat finds the EXIF item's window, which always lies inside the picture,
// and the reducer reads it within its bound.
#include "metadata/bmff_exif.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamsorel;
    std::string file("\0\0\0\x10" "ftypheic\0\0\0\0", 16);
    file.append(reinterpret_cast<const char*>(data), size);
    const PictureBytes picture = PictureBytes::in_memory(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    const auto window = bmff_exif_window(picture);
    if (!window) return 0;
    if (window->at > file.size() || window->size > file.size() - window->at) std::abort();
    ByteAllowance allowance(kExifReduceBytes);
    const auto block = reduce_exif(picture, *window, allowance);
    if (block && block->size() > kMostReducedExifBytes) std::abort();
    return 0;
}
