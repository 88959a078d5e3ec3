#pragma once
// A small writer of lossless WebP streams for hostile fixtures: bits as the format packs them
// (least significant first), prefix codes given by their lengths and written in the format's
// normal form, and symbols written with the canonical code those lengths make.

#include <cstdint>
#include <string>
#include <vector>

namespace tamsorel::testing {

// A prefix code: the length of each symbol of its alphabet (0 for none) and the canonical codes
// they make.
struct PrefixCode {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
    size_t used = 0;  // symbols with a code
};
PrefixCode prefix_code(std::vector<uint8_t> lengths);

class Vp8lWriter {
public:
    void bits(uint32_t value, int count);
    // The code's lengths: the simple form for one symbol below 256, else the normal form, the
    // lengths coded with a code-length code of their own.
    void code(const PrefixCode& code);
    // A symbol of that code; none of its bits when it is the code's only symbol.
    void symbol(const PrefixCode& code, int symbol);
    // The signature and the size, no alpha, version 0.
    void header(uint32_t width, uint32_t height);
    const std::string& bytes();  // the stream so far, its last byte padded with zeros

private:
    std::string out_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

// `stream` in a RIFF file of one "VP8L" chunk.
std::string vp8l_file(const std::string& stream);

}  // namespace tamsorel::testing
