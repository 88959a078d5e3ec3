#pragma once
// The pixels of one entropy-coded picture of a lossless WebP stream. The main picture is decoded
// as far as asked into a ring that keeps every pixel a later copy can reach; it may use groups
// of codes chosen, block by block, by a picture of its own. The pictures inside the stream
// (transform data, that choice) use one group and are kept whole, or, when only measured, run
// through a ring too.

#include "thumbnail/lossless_codes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace tamsorel {

// The farthest a copy can reach back (the largest distance code), and the longest copy.
inline constexpr uint64_t kMaxDistance = uint64_t(1) << 20, kMaxCopy = 4096;

// Pixels kept for a picture `width` wide of `total` pixels decoded through a ring.
uint64_t ring_pixels(uint32_t width, uint64_t total);

// What reading a stream's pictures would hold, found by reading them once without keeping them.
struct PictureCost {
    uint64_t kept_pixels = 0;  // of the pictures inside the stream, kept whole
    uint64_t code_entries = 0;  // of the main picture's codes, in the groups its blocks use
    uint64_t groups = 0;        // of the main picture's groups, their number, and those used
    uint64_t groups_used = 0;
};

class EntropyImage {
public:
    enum class Kind {
        kMain,          // the picture itself, through a ring, with groups of codes
        kMainMeasured,  // the picture's header and codes only, counted and not kept
        kWhole,     // a picture inside the stream, kept whole
        kMeasured,  // a picture inside the stream, run through a ring and not kept
    };

    // Reads the picture's header and codes, adding what the pictures and codes hold to `cost`.
    // The main picture read in earnest keeps at most `code_limit` entries of codes (what its
    // measuring found); a stream that asks for more is refused.
    bool read(BitReader& br, uint32_t width, uint32_t height, Kind kind, PictureCost& cost, uint64_t code_limit = 0);
    bool decode_until(BitReader& br, uint64_t pos);
    uint32_t at(uint64_t pos) const { return px_[pos & mask_]; }
    // Pixels [first, first + n), decoded already, into `out`.
    void copy_out(uint64_t first, uint32_t n, uint32_t* out) const;
    std::vector<uint32_t> take_whole() { return std::move(px_); }

private:
    struct Group {
        std::array<const CodeEntry*, 5> code;
    };
    const Group* group_at(uint32_t col, uint32_t row) const {
        return &groups_[group_of_.empty() ? 0 : group_of_[size_t(row >> group_bits_) * group_width_ + (col >> group_bits_)]];
    }
    bool read_groups(BitReader& br, const std::vector<bool>& used, Kind kind, PictureCost& cost, uint64_t code_limit);

    uint32_t width_ = 0;
    uint64_t total_ = 0;
    std::vector<uint32_t> px_;
    uint64_t mask_ = 0;
    uint64_t pos_ = 0;
    uint32_t col_ = 0, row_ = 0;
    int cache_bits_ = 0;
    std::vector<uint32_t> cache_;
    std::vector<CodeEntry> tables_;
    std::vector<Group> groups_;
    std::vector<uint32_t> group_of_;  // the group of each block of the main picture, among those used
    int group_bits_ = 0;
    uint32_t group_width_ = 0;
    uint32_t group_mask_ = ~0u;  // of the columns where a block starts
};

// A picture inside the stream, whole (`out`) or measured (each pixel seen by `visit`, when
// given, then dropped).
bool read_sub_image(BitReader& br, uint32_t width, uint32_t height, std::vector<uint32_t>& out);
bool measure_sub_image(BitReader& br, uint32_t width, uint32_t height,
                       const std::function<void(uint32_t pixel)>& visit = {});

}  // namespace tamsorel
