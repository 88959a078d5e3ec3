/*
 * Checks the UTF-8 helpers: validating and repairing byte strings, counting and cutting by scalar
 * value or by byte at a character boundary, trimming by the Unicode White_Space property,
 * lower-casing, and composing to NFC. Repair and NFC treat ill-formed input the same way, turning
 * it into replacement characters. That is why is_nfc is false for bytes that are not valid UTF-8.
 * The composition cases also run over every pair from normalisation_pairs, checking both forms of
 * each.
 */
#include "util/unicode.h"

#include "normalisation_pairs.h"

#include <gtest/gtest.h>

namespace tamsorel {
namespace {

TEST(Unicode, WhiteSpaceSetIsExactlyTheUnicodeProperty) {
    const char32_t yes[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                            0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Near misses around the set: neighbours of members, plus zero-width and format characters,
    // which are not White_Space.
    const char32_t no[] = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x3001};
    for (char32_t c : yes) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
    for (char32_t c : no) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
}

TEST(Unicode, ValidatesUtf8) {
    struct Case { std::string bytes; bool valid; };
    const Case cases[] = {
        {"", true}, {"abc", true}, {"日本語", true}, {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},            // overlong "/"
        {"\xE0\x80\xAF", false},        // overlong
        {"\xED\xA0\x80", false},        // surrogate
        {"\xF4\x90\x80\x80", false},    // above U+10FFFF
        {"\xE6\x97", false},            // cut short
        {"\x80", false}, {"a\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Unicode, ReplacesIllFormedBytesOncePerMaximalPrefix) {
    // A truncated sequence yields a single replacement, while two bytes that cannot start any
    // sequence yield one each.
    EXPECT_EQ(to_valid_utf8("a\xE6\x97z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(to_valid_utf8("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(to_valid_utf8("ok"), "ok");
}

TEST(Unicode, CountsAndCutsScalarValuesNotBytes) {
    EXPECT_EQ(count_chars("日本語"), 3u);
    EXPECT_EQ(count_chars("a😀b"), 3u);
    EXPECT_EQ(take_chars("日本語テキスト", 3), "日本語");
    EXPECT_EQ(take_chars("a😀b", 2), "a😀");
    EXPECT_EQ(take_chars("short", 100), "short");
    EXPECT_EQ(take_chars("abc", 0), "");
    // Combining marks are separate scalar values.
    EXPECT_EQ(take_chars("e\xCC\x81x", 1), "e");
}

TEST(Unicode, CutsBytesOnlyAtCharacterBoundaries) {
    // Each of these characters takes three bytes, so a limit of 7 cuts inside the third character
    // and backs off to 6; a limit of 2 leaves nothing.
    EXPECT_EQ(take_bytes_at_char_boundary("日本語", 7), "日本");
    EXPECT_EQ(take_bytes_at_char_boundary("日本語", 6), "日本");
    EXPECT_EQ(take_bytes_at_char_boundary("日本語", 2), "");
    EXPECT_EQ(take_bytes_at_char_boundary("abc", 10), "abc");
}

TEST(Unicode, TrimsEveryWhiteSpaceCharacter) {
    EXPECT_EQ(trim_white_space("\u3000 \t漢字\u00A0\u2028"), "漢字");
    EXPECT_EQ(trim_white_space_start("\n\u3000a b "), "a b ");
    EXPECT_EQ(trim_white_space_end(" a b\u205F\u3000"), " a b");
    EXPECT_EQ(trim_white_space("\u3000\u3000"), "");
    EXPECT_EQ(trim_white_space(""), "");
    // Zero-width space is not White_Space.
    EXPECT_EQ(trim_white_space("\u200Bx\u200B"), "\u200Bx\u200B");
}

TEST(Unicode, LowerCasesBeyondAscii) {
    EXPECT_EQ(to_lower_unicode("Canon EOS"), "canon eos");
    EXPECT_EQ(to_lower_unicode("ÄÖÜ ΣΑ"), "äöü σα");
    EXPECT_EQ(to_lower_unicode("ＡＢＣ"), "ａｂｃ");
    EXPECT_EQ(to_lower_unicode("日本"), "日本");
}

TEST(Unicode, NormalisesToComposedForm) {
    struct Case {
        const char* in;
        const char* nfc;
    };
    const Case cases[] = {
        {"cafe\xCC\x81", "caf\xC3\xA9"},                   // e + combining acute
        {"caf\xC3\xA9", "caf\xC3\xA9"},                     // already composed
        {"\xE3\x81\x8B\xE3\x82\x99", "\xE3\x81\x8C"},    // か + combining voiced mark = が
        {"plain.png", "plain.png"},
        {"", ""},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                     // ill-formed bytes become U+FFFD
    };
    for (const Case& c : cases) EXPECT_EQ(to_nfc(c.in), c.nfc) << c.in;
    // Each pair is checked four ways: NFD composes to NFC, NFC stays unchanged, and is_nfc accepts
    // only the composed form.
    for (const auto& pair : testing::normalisation_pairs()) {
        EXPECT_EQ(to_nfc(pair.nfd), pair.nfc) << pair.what;
        EXPECT_EQ(to_nfc(pair.nfc), pair.nfc) << pair.what;
        EXPECT_TRUE(is_nfc(pair.nfc)) << pair.what;
        EXPECT_FALSE(is_nfc(pair.nfd)) << pair.what;
    }
    EXPECT_TRUE(is_nfc("plain ascii"));
    EXPECT_FALSE(is_nfc("a\xFF"));  // ill-formed: to_nfc changes it
}

}  // namespace
}  // namespace tamsorel
