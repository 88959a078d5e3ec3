/*
 * Unit tests that call the library's path, file-name, excerpt and clock helpers directly and
 * compare their results with fixed expectations. Path helpers return result objects, read through
 * ok(), error(), full() or value(), and bad names must fail with InvalidInput. Name cleaning is
 * tested apart from byte fitting, which runs after it on the cleaned text.
 */
#include "library/paths.h"
#include "library/stored_files.h"
#include "metadata/text_files.h"
#include "util/clock.h"
#include "util/unicode.h"

#include <gtest/gtest.h>

namespace tamsorel {
namespace {

TEST(Paths, ItemAndThumbnailLocations) {
    const std::filesystem::path root = "/libs/A.tamsorel";
    // The bool picks the parent folder: false puts the item under files, true under trash, and the
    // item id is the next component.
    EXPECT_EQ(stored_item_folder(root, "01abc", false)->full(), "/libs/A.tamsorel/files/01abc");
    EXPECT_EQ(stored_item_folder(root, "01abc", true)->full(), "/libs/A.tamsorel/trash/01abc");
    EXPECT_EQ(stored_item_file(root, "01abc", true, "写真 1.jpg")->full(), "/libs/A.tamsorel/trash/01abc/写真 1.jpg");
    // Thumbnails sit flat in thumbs, named id plus ".webp"; thumb_path yields the same path
    // through value() instead of full().
    EXPECT_EQ(stored_thumbnail(root, "01abc")->full(), "/libs/A.tamsorel/thumbs/01abc.webp");
    EXPECT_EQ(thumb_path(root, "01abc").value(), "/libs/A.tamsorel/thumbs/01abc.webp");
}

TEST(Paths, RefuseAnythingButOnePlainComponent) {
    const std::filesystem::path root = "/libs/A.tamsorel";
    // The NUL case is built with an explicit length of 3, because a plain literal would stop at
    // the NUL and leave just "a".
    const std::string bads[] = {"", ".", "..", "../x", "a/b", "/etc/passwd", std::string("a\0b", 3)};
    for (const std::string& bad : bads) {
        auto d = stored_item_folder(root, bad, false);
        ASSERT_FALSE(d.ok()) << bad;
        EXPECT_EQ(d.error().kind(), ErrorKind::InvalidInput);
        EXPECT_FALSE(thumb_path(root, bad).ok()) << bad;
        EXPECT_FALSE(stored_thumbnail(root, bad).ok()) << bad;
        EXPECT_FALSE(stored_item_file(root, "ok", false, bad).ok()) << bad;
    }
    // The message is fixed Japanese text followed by the rejected name.
    EXPECT_EQ(stored_item_folder(root, "..", false).error().message(), "不正なファイル名です: ..");
    // Dots inside a name are fine.
    EXPECT_TRUE(stored_item_file(root, "id", false, "..hidden..txt").ok());
}

TEST(Paths, LastComponentAndStem) {
    struct Case { const char* path; const char* last; const char* stem; };
    // Stem drops only the last extension, so "My.Lib.tamsorel" gives "My.Lib". A trailing slash is
    // ignored, ".tamsorel" and ".." keep their whole name, and "/" gives empty strings.
    const Case cases[] = {
        {"/x/My.Lib.tamsorel", "My.Lib.tamsorel", "My.Lib"}, {"/x/A.tamsorel/", "A.tamsorel", "A"},
        {"rel/.tamsorel", ".tamsorel", ".tamsorel"}, {"/x/..", "..", ".."}, {"/", "", ""},
        {"noext", "noext", "noext"}, {"/x/a.", "a.", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(last_path_component(c.path), c.last) << c.path;
        EXPECT_EQ(path_file_stem(c.path), c.stem) << c.path;
    }
}

TEST(FileNames, CleaningSteps) {
    struct Case { std::string in, out; };
    // Long names made before the table: GCC 12 warns falsely on temporaries joined inside it.
    const std::string name150(150, 'a');
    const std::string b99(99, 'b');
    const std::string x99(99, 'x');
    const std::string x120(120, 'x');
    std::string blank_at_100(150, 'x');
    blank_at_100[99] = ' ';
    // Example: "  report?.txt.. " loses its outer blanks and trailing dots, and '?' becomes '_',
    // giving "report_.txt". A name left empty becomes "note". The 100-character cut runs last, so
    // a result may end in a dot or a blank, and the \xFF after 120 x's is cut off unread.
    const Case cases[] = {
        {"  report?.txt.. ", "report_.txt"},
        {"...", "note"},
        {"   ", "note"},
        {"", "note"},
        {"a:b|c", "a_b_c"},
        {"x\"y*z<>/\\", "x_y_z____"},
        {"a\tb", "a_b"},
        {"\ta\n", "_a_"},  // controls are replaced, never trimmed
        {"\x01\x02", "__"},
        {"\u0085x\u009F", "_x_"},
        {"名前\u3000", "名前"},
        {"\u3000メモ.", "メモ"},
        {"dots. . .", "dots. . "},  // trailing dots go, the blank they uncover stays
        {name150, std::string(100, 'a')},
        {b99 + ". c", b99 + "."},  // cut last: may end in a dot
        {blank_at_100, x99 + " "},
        {x120 + "\xFF", std::string(100, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
    // 100 Japanese characters: 300 bytes, too long for one Linux name until fitted.
    std::string jp;
    // 150 three-byte characters are 450 bytes; cleaning keeps 100 characters, which is 300 bytes.
    for (int i = 0; i < 150; ++i) jp += "議";
    const std::string cleaned = sanitize_file_name(jp);
    EXPECT_EQ(count_chars(cleaned), 100u);
    // The whole name, including ".md", must fit kFileNameMaxBytes and stay valid UTF-8, so the cut
    // never splits a character.
    const std::string fitted = fit_file_name(cleaned, "md");
    EXPECT_LE(fitted.size(), kFileNameMaxBytes);
    EXPECT_EQ(fitted.substr(fitted.size() - 3), ".md");
    EXPECT_TRUE(is_valid_utf8(fitted));
    // An empty extension adds no dot.
    EXPECT_EQ(fit_file_name("short", "txt"), "short.txt");
    EXPECT_EQ(fit_file_name("noext", ""), "noext");
}

TEST(Excerpts, TrimTheStartAndCutAt300Characters) {
    // Newlines, CR, ideographic space and blanks go only from the start; trailing blanks stay.
    EXPECT_EQ(make_excerpt("\n\r\n\u3000 本文です\n次の行  "), "本文です\n次の行  ");
    EXPECT_EQ(make_excerpt(std::string(1000, 'a')), std::string(300, 'a'));
    std::string jp300;
    for (int i = 0; i < 300; ++i) jp300 += "字";
    EXPECT_EQ(make_excerpt(jp300), jp300);
    // The limit counts characters, not bytes: 300 kanji (900 bytes) are kept whole.
    EXPECT_EQ(make_excerpt(jp300 + "余"), jp300);
    EXPECT_EQ(make_excerpt(""), "");
    EXPECT_EQ(make_excerpt(" \t\u3000"), "");
    std::string emoji;
    // Four-byte emoji must also cut at 300 characters, not at a byte count.
    for (int i = 0; i < 301; ++i) emoji += "😀";
    EXPECT_EQ(count_chars(make_excerpt(emoji)), 300u);
}

TEST(Clock, WholeSecondsSinceTheEpoch) {
    using namespace std::chrono;
    EXPECT_EQ(unix_seconds_of(system_clock::time_point{}), 0);
    // 1999 ms is truncated down to 1 second.
    EXPECT_EQ(unix_seconds_of(system_clock::time_point{milliseconds(1999)}), 1);
    const int64_t now = now_unix_seconds();
    EXPECT_GT(now, 1700000000);
    // A time before the epoch must end the process with this message; EXPECT_DEATH checks this in
    // a child process.
    EXPECT_DEATH(unix_seconds_of(system_clock::time_point{seconds(-1)}), "system clock before epoch");
}

}  // namespace
}  // namespace tamsorel
