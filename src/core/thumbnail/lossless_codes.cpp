#include "thumbnail/lossless_codes.h"

#include <algorithm>
#include <array>

namespace tamsorel {
namespace {

constexpr int kMaxCodeLength = 15;

// The next code of the same length, its bits reversed.
uint32_t next_key(uint32_t key, int length) {
    uint32_t step = 1u << (length - 1);
    while (key & step) step >>= 1;
    return step ? (key & (step - 1)) + step : key;
}

// Writes `entry` at every `step`-th place of table[0, end).
void replicate(CodeEntry* table, uint32_t step, uint32_t end, CodeEntry entry) {
    do {
        end -= step;
        table[end] = entry;
    } while (end > 0);
}

// The index bits of the second table that starts with the codes of `length`, given how many codes
// of each length are still to be placed.
int second_table_bits(const std::array<int, kMaxCodeLength + 1>& count, int length) {
    int left = 1 << (length - kRootBits);
    while (length < kMaxCodeLength) {
        left -= count[size_t(length)];
        if (left <= 0) break;
        ++length;
        left <<= 1;
    }
    return length - kRootBits;
}

}  // namespace

size_t build_code_table(const std::vector<uint8_t>& lengths, std::vector<CodeEntry>& tables) {
    std::array<int, kMaxCodeLength + 1> count{};
    for (uint8_t len : lengths) ++count[len];
    const size_t used = lengths.size() - size_t(count[0]);
    if (used == 0) return 0;
    // The symbols in code order: by length, then by symbol.
    std::array<size_t, kMaxCodeLength + 2> offset{};
    for (int len = 1; len <= kMaxCodeLength; ++len) offset[size_t(len) + 1] = offset[size_t(len)] + size_t(count[size_t(len)]);
    std::vector<uint16_t> sorted(used);
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s]) sorted[offset[lengths[s]]++] = uint16_t(s);
    }
    const size_t base = tables.size();
    const uint32_t root_size = 1u << kRootBits;
    tables.resize(base + root_size);
    if (used == 1) {
        std::fill(tables.begin() + ptrdiff_t(base), tables.end(), CodeEntry{0, sorted[0]});
        return root_size;
    }
    // The code must be complete: every sequence of bits starts exactly one code.
    int left = 1;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
        left = 2 * left - count[size_t(len)];
        if (left < 0) return tables.resize(base), 0;
    }
    if (left != 0) return tables.resize(base), 0;

    size_t next = 0;  // in `sorted`
    uint32_t key = 0;
    for (int len = 1; len <= kRootBits; ++len) {
        for (; count[size_t(len)] > 0; --count[size_t(len)]) {
            replicate(&tables[base + key], 1u << len, root_size, CodeEntry{uint8_t(len), sorted[next++]});
            key = next_key(key, len);
        }
    }
    const uint32_t mask = root_size - 1;
    uint32_t low = UINT32_MAX;  // the first-table entry whose second table is being filled
    size_t second = base;       // where that table starts
    uint32_t second_size = root_size;
    for (int len = kRootBits + 1; len <= kMaxCodeLength; ++len) {
        for (; count[size_t(len)] > 0; --count[size_t(len)]) {
            if ((key & mask) != low) {
                second += second_size;
                const int bits = second_table_bits(count, len);
                second_size = 1u << bits;
                tables.resize(tables.size() + second_size);
                low = key & mask;
                tables[base + low] = CodeEntry{uint8_t(bits + kRootBits), uint16_t(second - base - low)};
            }
            replicate(&tables[second + (key >> kRootBits)], 1u << (len - kRootBits), second_size,
                      CodeEntry{uint8_t(len - kRootBits), sorted[next++]});
            key = next_key(key, len);
        }
    }
    return tables.size() - base;
}

namespace {

constexpr int kCodeLengthOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The lengths of a code given as code lengths coded with a code of their own.
bool read_coded_lengths(BitReader& br, std::vector<uint8_t>& lengths) {
    const size_t alphabet = lengths.size();
    std::vector<uint8_t> length_lengths(19, 0);
    const uint32_t n = br.read(4) + 4;
    for (uint32_t i = 0; i < n; ++i) length_lengths[size_t(kCodeLengthOrder[i])] = uint8_t(br.read(3));
    std::vector<CodeEntry> length_code;
    if (build_code_table(length_lengths, length_code) == 0) return false;
    size_t max_symbol = alphabet;
    if (br.read(1)) {
        const int bits = 2 + 2 * int(br.read(3));
        max_symbol = 2 + br.read(bits);
        if (max_symbol > alphabet) return false;
    }
    uint8_t previous = 8;
    for (size_t s = 0; s < alphabet;) {
        if (max_symbol-- == 0) break;
        const int len = read_symbol(br, length_code.data());
        if (len < 16) {
            lengths[s++] = uint8_t(len);
            if (len) previous = uint8_t(len);
            continue;
        }
        static constexpr int kExtra[3] = {2, 3, 7}, kOffset[3] = {3, 3, 11};
        const size_t repeat = br.read(kExtra[len - 16]) + size_t(kOffset[len - 16]);
        if (s + repeat > alphabet) return false;
        std::fill_n(lengths.begin() + ptrdiff_t(s), repeat, len == 16 ? previous : uint8_t(0));
        s += repeat;
        if (br.ran_out()) return false;
    }
    return true;
}

}  // namespace

size_t read_code(BitReader& br, size_t alphabet, std::vector<CodeEntry>& tables) {
    std::vector<uint8_t> lengths(alphabet, 0);
    if (br.read(1)) {
        // One or two symbols, each a code of one bit (or none for a single symbol).
        const uint32_t n = br.read(1) + 1;
        const uint32_t first = br.read(br.read(1) ? 8 : 1);
        if (first < alphabet) lengths[first] = 1;
        if (n == 2) {
            const uint32_t second = br.read(8);
            if (second < alphabet) lengths[second] = 1;
        }
    } else if (!read_coded_lengths(br, lengths)) {
        return 0;
    }
    if (br.ran_out()) return 0;
    return build_code_table(lengths, tables);
}

}  // namespace tamsorel
