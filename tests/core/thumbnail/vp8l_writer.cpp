/*
 * Writes lossless WebP bit streams by hand: bits() packs values least significant bit first into a
 * 64-bit accumulator and flushes whole bytes, prefix_code() turns code lengths into canonical
 * codes, code() writes a code's lengths, and symbol() emits a code most significant bit first.
 * Callers write header() first, then codes and symbols in the order the format reads them, and
 * take bytes() last; vp8l_file() wraps the result in a RIFF file.
 */
#include "vp8l_writer.h"

#include <algorithm>
#include <array>

namespace tamsorel::testing {

// The low `count` bits go above the pending ones; at most 7 stay pending after each call, so
// counts up to 32 fit. E.g. 3 pending bits plus bits(0x2f, 8) make 11: one byte out, 3 kept.
void Vp8lWriter::bits(uint32_t value, int count) {
    acc_ |= uint64_t(value & ((uint64_t(1) << count) - 1)) << count_;
    count_ += count;
    while (count_ >= 8) {
        out_ += char(acc_ & 0xff);
        acc_ >>= 8;
        count_ -= 8;
    }
}

// Lengths must be at most 16. Example: lengths {1, 2, 2} give next[1] = 0, next[2] = (0 + 1) << 1
// = 2, so the codes are 0, 10 and 11.
PrefixCode prefix_code(std::vector<uint8_t> lengths) {
    std::array<uint32_t, 17> count{}, next{};
    for (uint8_t len : lengths) ++count[len];
    // Unused symbols must not push the first code of length 1.
    count[0] = 0;
    uint32_t first = 0;
    for (int len = 1; len <= 16; ++len) {
        first = (first + count[size_t(len) - 1]) << 1;
        next[size_t(len)] = first;
    }
    PrefixCode code{std::move(lengths), {}, 0};
    code.codes.assign(code.lengths.size(), 0);
    for (size_t s = 0; s < code.lengths.size(); ++s) {
        if (code.lengths[s]) code.codes[s] = next[code.lengths[s]]++, ++code.used;
    }
    return code;
}

void Vp8lWriter::symbol(const PrefixCode& code, int s) {
    // A code with no symbols writes nothing either.
    if (code.used <= 1) return;
    const uint32_t c = code.codes[size_t(s)];
    // The code's most significant bit first.
    for (int i = code.lengths[size_t(s)] - 1; i >= 0; --i) bits(c >> i & 1, 1);
}

void Vp8lWriter::code(const PrefixCode& code) {
    const std::vector<uint8_t>& lengths = code.lengths;
    if (code.used == 1) {
        const size_t s = size_t(std::find_if(lengths.begin(), lengths.end(), [](uint8_t l) { return l; }) - lengths.begin());
        if (s < 256) {
            // Simple form: 1 for simple, 0 for one symbol, 1 for an 8-bit symbol. A lone symbol of
            // 256 or more takes the normal form below.
            bits(1, 1), bits(0, 1), bits(1, 1), bits(uint32_t(s), 8);
            return;
        }
    }
    // The distinct lengths, each a symbol of the code-length code, in a complete code of their own.
    std::vector<int> values;
    for (uint8_t len : lengths) {
        if (std::find(values.begin(), values.end(), len) == values.end()) values.push_back(len);
    }
    std::vector<uint8_t> length_lengths(19, 0);
    const size_t k = values.size();

    // One distinct length gets length 1 here, which makes that code's used == 1, so symbol() then
    // writes no bits for any length.
    if (k == 1) {
        length_lengths[size_t(values[0])] = 1;
    } else {
        // Depth is the ceiling of log2 k, and the first 2^depth − k values get one bit less,
        // making the code complete. Example: k = 3 gives depth 2, shorter 1, lengths 1, 2, 2.
        int depth = 0;
        while ((size_t(1) << depth) < k) ++depth;
        const size_t shorter = (size_t(1) << depth) - k;
        for (size_t i = 0; i < k; ++i) length_lengths[size_t(values[i])] = uint8_t(i < shorter ? depth - 1 : depth);
    }
    static constexpr int kOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // At least four code-length lengths are written, up to the last nonzero one in the format's
    // order.
    int n = 4;
    for (int i = 0; i < 19; ++i) {
        if (length_lengths[size_t(kOrder[i])]) n = std::max(n, i + 1);
    }
    bits(0, 1);
    bits(uint32_t(n - 4), 4);
    for (int i = 0; i < n; ++i) bits(length_lengths[size_t(kOrder[i])], 3);
    const PrefixCode length_code = prefix_code(length_lengths);
    bits(0, 1);  // every symbol's length follows
    // Lengths are written one by one; the repeat symbols 16 to 18 are never used.
    for (uint8_t len : lengths) symbol(length_code, len);
}

// Width and height go in as size minus one in 14 bits, so each must be 1 to 16384.
void Vp8lWriter::header(uint32_t width, uint32_t height) {
    bits(0x2f, 8);
    bits(width - 1, 14);
    bits(height - 1, 14);
    bits(0, 1);
    bits(0, 3);
}

const std::string& Vp8lWriter::bytes() {
    // Zeros pad to a whole byte; a second call adds nothing because count_ is then 0.
    if (count_ > 0) bits(0, 8 - count_);
    return out_;
}

namespace {
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
}  // namespace

std::string vp8l_file(const std::string& stream) {
    // The chunk size is the unpadded stream length; an odd length gets one zero byte of RIFF
    // padding, and the RIFF size counts "WEBP" and the chunk.
    std::string chunk = "VP8L" + le32(uint32_t(stream.size())) + stream;
    if (stream.size() % 2) chunk += '\0';
    return "RIFF" + le32(uint32_t(4 + chunk.size())) + "WEBP" + chunk;
}

}  // namespace tamsorel::testing
