// Which files the asset scheme may serve: only what was admitted, after resolving links, with
// every encoded way of climbing out refused.

#include "asset_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using tamsorel::shell::AssetScope;
using Decision = AssetScope::Decision;

namespace {

// Builds a library in a fresh temporary folder. Its files and thumbs folders are admitted; trash,
// other and a folder outside the library are not. Each folder holds one file.
class AssetScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "asset-scope-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        // The root is made canonical so that expected paths match the resolved file a decision
        // reports, even when the temporary folder itself lies behind a link.
        root_ = fs::canonical(tmpl);
        lib_ = root_ / "Lib.tamsorel";
        for (auto d : {"files/ab", "thumbs", "trash/cd", "other"}) fs::create_directories(lib_ / d);
        fs::create_directories(root_ / "outside");
        for (auto f : {"files/ab/a.png", "files/ab/名前 #1%.png", "thumbs/x.webp", "trash/cd/t.png", "other/o.png"})
            touch(lib_ / f);
        touch(root_ / "outside" / "secret.txt");
        // Both admissions are recursive, covering files at any depth below the folder.
        scope_.allow_directory(lib_ / "files", true);
        scope_.allow_directory(lib_ / "thumbs", true);
    }
    void TearDown() override { fs::remove_all(root_); }

    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

    // The address path the page's convertFileSrc makes: each segment percent-encoded.
    static std::string encode(const fs::path& p) {
        // Keeps letters, digits, '/' and - _ . ~ and writes every other byte as %XY in upper-case
        // hex, one escape per UTF-8 byte. For example, a space (0x20) gives c >> 4 = 2 and c & 15
        // = 0, so "%20".
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : p.string()) {
            if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
                out += char(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

    // Only the decision is compared here; the resolved file is checked directly where it matters.
    Decision decide(const std::string& encoded) const { return scope_.resolve(encoded).decision; }

    fs::path root_, lib_;
    AssetScope scope_;
};

TEST_F(AssetScopeTest, ServesAdmittedFilesAtAnyDepthAndNothingElse) {
    auto ok = scope_.resolve(encode(lib_ / "files/ab/a.png"));
    EXPECT_EQ(ok.decision, Decision::Allowed);
    EXPECT_EQ(ok.file, lib_ / "files/ab/a.png");
    EXPECT_EQ(decide(encode(lib_ / "files/ab/名前 #1%.png")), Decision::Allowed);
    EXPECT_EQ(decide(encode(lib_ / "thumbs/x.webp")), Decision::Allowed);

    EXPECT_EQ(decide(encode(lib_ / "trash/cd/t.png")), Decision::Denied) << "trash is never admitted";
    EXPECT_EQ(decide(encode(lib_ / "other/o.png")), Decision::Denied);
    EXPECT_EQ(decide(encode(root_ / "outside/secret.txt")), Decision::Denied);
    // A folder is denied, and a missing name under an admitted folder is not found. A missing name
    // outside is denied instead, so a request never learns whether something outside exists.
    EXPECT_EQ(decide(encode(lib_ / "files")), Decision::Denied) << "a folder is not a file";
    EXPECT_EQ(decide(encode(lib_ / "files/ab/missing.png")), Decision::NotFound);
    EXPECT_EQ(decide(encode(root_ / "outside/missing.txt")), Decision::Denied) << "nothing said about outside";
}

TEST_F(AssetScopeTest, RefusesEncodedWaysOut) {
    const std::string files = encode(lib_ / "files");
    // Covers literal, encoded and double-encoded dots, raw or encoded backslashes and slashes, a
    // NUL, a dot segment, an empty segment, bad escapes, a relative path and an empty address.
    // None of them may be allowed, whatever else it resolves to.
    const std::string cases[] = {
        files + "/../trash/cd/t.png",
        files + "/ab/../../trash/cd/t.png",
        files + "/%2e%2e/trash/cd/t.png",
        files + "/%2E%2E/%2E%2E/outside/secret.txt",
        files + "/..%2ftrash%2fcd%2ft.png",
        files + "/ab%2F..%2F..%2Ftrash/cd/t.png",
        files + "/%252e%252e/trash/cd/t.png",  // decoded once: a name "%2e%2e" that does not exist
        files + "/..\\trash\\cd\\t.png",
        files + "/ab%5c..%5c..%5ctrash/cd/t.png",
        files + "/ab/a.png%00.webp",
        files + "/./ab/a.png",
        files + "//ab/a.png",
        files + "/ab/a.png%zz",
        files + "/ab/a.png%4",
        std::string("relative/path.png"),
        std::string(""),
    };
    for (const auto& c : cases) EXPECT_NE(decide(c), Decision::Allowed) << c;
    // A decoded dot-dot is refused outright rather than reported as missing.
    EXPECT_EQ(decide(files + "/%2e%2e/trash/cd/t.png"), Decision::Denied);
    // A raw NUL inside the address is denied, not only an encoded one.
    std::string with_nul = files + "/ab/a.png";
    with_nul.push_back('\0');
    with_nul += ".webp";
    EXPECT_EQ(decide(with_nul), Decision::Denied);
}

TEST_F(AssetScopeTest, FollowsLinksAndJudgesWhereTheyLead) {
    fs::create_symlink(root_ / "outside/secret.txt", lib_ / "files/ab/leak.txt");
    fs::create_directory_symlink(lib_ / "trash", lib_ / "files/ab/trash-link");
    fs::create_symlink(lib_ / "files/ab/a.png", lib_ / "thumbs/inside-link.png");
    // Links are resolved and judged by where they lead, and even a link into an admitted folder is
    // refused.
    EXPECT_EQ(decide(encode(lib_ / "files/ab/leak.txt")), Decision::Denied);
    EXPECT_EQ(decide(encode(lib_ / "files/ab/trash-link/cd/t.png")), Decision::Denied);
    // A link is not served even when it leads to an admitted file: a stored file replaced by a
    // link shows nothing, and so does an item folder replaced by one.
    EXPECT_EQ(decide(encode(lib_ / "thumbs/inside-link.png")), Decision::Denied);
    fs::create_directory_symlink(lib_ / "files/ab", lib_ / "files/linked-folder");
    EXPECT_EQ(decide(encode(lib_ / "files/linked-folder/a.png")), Decision::Denied);
    // The real path behind the linked file stays allowed, so the refusal falls on the link alone.
    EXPECT_EQ(decide(encode(lib_ / "files/ab/a.png")), Decision::Allowed);
}

// An item folder or a thumbnail replaced by a link to a private folder holding files of the
// same names is served at no depth: neither the private file nor a "not found" is given.
TEST_F(AssetScopeTest, AnItemFolderOrThumbnailLinkedOutsideServesNothing) {
    fs::create_directories(root_ / "private/ab");
    touch(root_ / "private/ab/a.png");
    touch(root_ / "private/x.webp");
    // The real item folder is moved aside, and its name is taken by a link to a private folder
    // holding files of the same names.
    fs::rename(lib_ / "files/ab", lib_ / "files/ab-moved");
    fs::create_directory_symlink(root_ / "private/ab", lib_ / "files/ab");
    fs::remove(lib_ / "thumbs/x.webp");
    fs::create_symlink(root_ / "private/x.webp", lib_ / "thumbs/x.webp");
    // Even the missing name gives denied, not not found, so nothing about the private folder's
    // contents shows.
    for (const auto& p : {lib_ / "files/ab/a.png", lib_ / "thumbs/x.webp", lib_ / "files/ab/missing.png"}) {
        EXPECT_EQ(decide(encode(p)), Decision::Denied) << p;
    }
}

TEST_F(AssetScopeTest, AdmittedThroughALinkedOrUnnormalisedPathStillWorks) {
    AssetScope scope;
    fs::create_directory_symlink(lib_, root_ / "lib-link");
    // The admitted path goes through a link and holds "./" and a trailing slash. Requests by the
    // real path and by the linked path both resolve as allowed.
    ASSERT_TRUE(scope.allow_directory(root_ / "lib-link/./files/", true));
    EXPECT_EQ(scope.resolve(encode(lib_ / "files/ab/a.png")).decision, Decision::Allowed);
    // A link above the admitted folder (the library reached through a linked parent) is fine.
    EXPECT_EQ(scope.resolve(encode(root_ / "lib-link/files/ab/a.png")).decision, Decision::Allowed);
    EXPECT_FALSE(scope.allow_directory("relative/files", true));
    // The length 8 keeps the embedded NUL, which a constructor from the literal alone would stop
    // at. Both this path and the relative one are refused, and allow_directory reports that by
    // returning false.
    EXPECT_FALSE(scope.allow_directory(fs::path(std::string("/tmp/a\0b", 8)), true));
}

TEST_F(AssetScopeTest, DirectFolderFileAndSecondLibrary) {
    AssetScope scope;
    // A non-recursive admission serves only files directly inside the folder.
    scope.allow_directory(lib_ / "files", false);
    EXPECT_EQ(scope.resolve(encode(lib_ / "files/ab/a.png")).decision, Decision::Denied) << "not recursive";
    scope.allow_directory(lib_ / "files/ab", false);
    EXPECT_EQ(scope.resolve(encode(lib_ / "files/ab/a.png")).decision, Decision::Allowed);

    // allow_file admits exactly one file; a sibling created later in the same folder stays denied.
    scope.allow_file(lib_ / "trash/cd/t.png");
    EXPECT_EQ(scope.resolve(encode(lib_ / "trash/cd/t.png")).decision, Decision::Allowed) << "a dropped file";
    touch(lib_ / "trash/cd/u.png");
    EXPECT_EQ(scope.resolve(encode(lib_ / "trash/cd/u.png")).decision, Decision::Denied);

    // A second library admitted later leaves the first one's folders in the scope.
    const fs::path second = root_ / "Second.tamsorel";
    fs::create_directories(second / "files");
    touch(second / "files/s.png");
    // This uses the fixture's scope: admitting a second library adds to the scope rather than
    // replacing it.
    scope_.allow_directory(second / "files", true);
    EXPECT_EQ(decide(encode(second / "files/s.png")), Decision::Allowed);
    EXPECT_EQ(decide(encode(lib_ / "files/ab/a.png")), Decision::Allowed);
}

TEST(AssetScopeDecode, PercentDecodingIsExactlyOnce) {
    // Decoding runs once, so %252e becomes the literal text %2e, and escapes of a multi-byte
    // character are joined back together. A lone % or a non-hex digit yields no value.
    EXPECT_EQ(AssetScope::percent_decode("a%20b"), "a b");
    EXPECT_EQ(AssetScope::percent_decode("%252e"), "%2e");
    EXPECT_EQ(AssetScope::percent_decode("%E5%90%8D"), "名");
    EXPECT_FALSE(AssetScope::percent_decode("%").has_value());
    EXPECT_FALSE(AssetScope::percent_decode("%g0").has_value());
}

}  // namespace
