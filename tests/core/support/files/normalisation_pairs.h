#pragma once
// Texts that look the same written composed (NFC, as an input method types them) and
// decomposed (NFD, as macOS writes file names), spelt out code point by code point so the
// tests do not depend on the normaliser they check.

#include <string>
#include <vector>

namespace tamsorel::testing {

struct NormalisationPair {
    const char* what;
    std::string nfc;
    std::string nfd;
};

inline const std::vector<NormalisationPair>& normalisation_pairs() {
    static const std::vector<NormalisationPair> pairs = {
        // デ ザ: katakana with the combining voiced mark U+3099.
        {"voiced kana", "\u30C7\u30B6\u30A4\u30F3\u8CC7\u6599", "\u30C6\u3099\u30B5\u3099\u30A4\u30F3\u8CC7\u6599"},
        // ポ: katakana with the combining semi-voiced mark U+309A; ぱ in hiragana.
        {"semi-voiced kana", "\u30DD\u30B9\u30BF\u30FC\u3071", "\u30DB\u309A\u30B9\u30BF\u30FC\u306F\u309A"},
        // é, è, Å: Latin letters with combining accents.
        {"accented Latin", "Caf\u00E9 Cr\u00E8me \u00C5", "Cafe\u0301 Cre\u0300me A\u030A"},
        // 한글: Hangul syllables as conjoining jamo.
        {"Hangul", "\uD55C\uAE00", "\u1112\u1161\u11AB\u1100\u1173\u11AF"},
    };
    return pairs;
}

}  // namespace tamsorel::testing
