#pragma once
// The prefix codes of a lossless WebP stream as lookup tables: the next eight bits of the stream
// index a code's first table, which names the symbol and its length, or for a longer code the
// second table that the following bits index. Codes are read most significant bit first, so the
// tables are indexed by the codes' bits reversed.

#include "thumbnail/lossless_bits.h"

#include <cstdint>
#include <vector>

namespace tamsorel {

struct CodeEntry {
    uint8_t bits;    // the code's length; past kRootBits, a second table's index bits plus kRootBits
    uint16_t value;  // the symbol; for a second table, how far past this entry it starts
};

inline constexpr int kRootBits = 8;

// Reads the next symbol of the code whose first table starts at `table`, the reader's window
// holding the code's bits already (a code has at most 15).
[[gnu::always_inline]] inline int read_filled_symbol(BitReader& br, const CodeEntry* table) {
    const uint32_t bits = br.peek();
    table += bits & ((1u << kRootBits) - 1);
    const int more = int(table->bits) - kRootBits;
    if (more > 0) {
        br.skip(kRootBits);
        table += table->value;
        table += (bits >> kRootBits) & ((1u << more) - 1);
    }
    br.skip(table->bits);
    return table->value;
}

[[gnu::always_inline]] inline int read_symbol(BitReader& br, const CodeEntry* table) {
    br.fill();
    return read_filled_symbol(br, table);
}

// The lengths of one code's symbols as a table appended to `tables`; its entries' count, or 0 when
// the lengths make no code, or one that is not complete. A code of one symbol takes no bits.
size_t build_code_table(const std::vector<uint8_t>& lengths, std::vector<CodeEntry>& tables);

// Reads one code's lengths from the stream (simple or coded) and appends its table; the entries'
// count, or 0 when the stream holds no valid code.
size_t read_code(BitReader& br, size_t alphabet, std::vector<CodeEntry>& tables);

}  // namespace tamsorel
