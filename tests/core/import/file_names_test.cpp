// Names, extensions, kinds and the download file name: pure rules, checked by tables.
#include "import/file_names.h"
#include "import/import_pipeline.h"
#include "import/url_file_name.h"

#include <gtest/gtest.h>

namespace tamsorel {
namespace {

// The extension is the text after the last dot, lowercased. A name whose only dot is its first
// character has none, as with ".bashrc". A trailing dot gives an empty extension and is dropped
// from the display name, so "a." shows as "a" and "..x" shows as ".". The kind comes from the
// extension alone.
TEST(FileNames, ExtensionDisplayNameAndKind) {
    struct Case {
        const char* name;
        const char* ext;
        const char* display;
        ItemKind kind;
    };
    const Case cases[] = {
        {"IMG_0001.JPG", "jpg", "IMG_0001", ItemKind::Image},
        {"archive.tar.gz", "gz", "archive.tar", ItemKind::Other},
        {".bashrc", "", ".bashrc", ItemKind::Other},
        {".env", "", ".env", ItemKind::Other},
        {"a.", "", "a", ItemKind::Other},
        {"..x", "x", ".", ItemKind::Other},
        {"notes.MD", "md", "notes", ItemKind::Note},
        {"README", "", "README", ItemKind::Other},
        {"scan.TIF", "tif", "scan", ItemKind::Other},  // only "tiff" is an image
        {"photo.jpe", "jpe", "photo", ItemKind::Other},
        {"page.htm", "htm", "page", ItemKind::Other},
        {"table.CSV", "csv", "table", ItemKind::Document},
        {"drawing.svg", "svg", "drawing", ItemKind::Image},
        {"Talk.Key", "key", "Talk", ItemKind::Document},
        {"ΦΩΤΟ.ΑΡΧΕΊΟ", "αρχείο", "ΦΩΤΟ", ItemKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(import::item_ext(c.name), c.ext);
        EXPECT_EQ(import::item_display_name(c.name), c.display);
        // classify_kind is given the lowercased extension, so "CSV" and "Key" are classified like
        // "csv" and "key".
        EXPECT_EQ(classify_kind(import::item_ext(c.name)), c.kind);
    }
}

TEST(FileNames, FullLowerCaseMapping) {
    EXPECT_EQ(import::to_lower_full("JPG"), "jpg");
    EXPECT_EQ(import::to_lower_full("ÄÖÜ"), "äöü");
    EXPECT_EQ(import::to_lower_full("\u0130"), "i\u0307");       // capital I with dot: two characters
    // A capital sigma at the end still lowercases to σ, not to the final form ς.
    EXPECT_EQ(import::to_lower_full("ΟΔΟΣ"), "οδος");             // final sigma
    EXPECT_EQ(import::to_lower_full("ΣΑ"), "σα");                 // not final
}

TEST(FileNames, InvalidBytesBecomeReplacementCharacters) {
    // The lone byte 0xE9 is not valid UTF-8 and is shown as U+FFFD while the rest of the path is
    // kept.
    EXPECT_EQ(import::path_text(std::filesystem::path("dir/caf\xE9.txt")), "dir/caf\uFFFD.txt");
}

// The name is the last path segment with the query and fragment cut off, and percent escapes are
// kept as written. The media type's extension is appended only when the name has none: ".hidden"
// and "name." gain ".txt". Type parameters and surrounding spaces are ignored, but "IMAGE/PNG" and
// octet-stream add nothing. An empty segment gives "download". Text after '#' right after the host
// is a fragment, so "host#frag/x.png" also gives "download".
TEST(UrlFileName, NamesFromTheUrlText) {
    struct Case {
        const char* url;
        std::optional<const char*> type;
        const char* name;
    };
    const Case cases[] = {
        {"https://example.com", "image/png", "download.png"},
        {"https://example.com/", "image/png", "download.png"},
        {"https://example.com/", std::nullopt, "download"},
        {"https://example.com/photos/", std::nullopt, "photos"},
        {"https://example.com/a/cat.jpg?size=large#top", "text/plain", "cat.jpg"},
        {"https://example.com/view?id=5", "image/jpeg; charset=binary", "view.jpg"},
        {"https://example.com/view?id=5", "  image/jpeg  ", "view.jpg"},
        {"https://example.com/%E7%8C%AB.png", std::nullopt, "%E7%8C%AB.png"},
        {"https://example.com/a+b", "IMAGE/PNG", "a+b"},
        {"https://example.com/.hidden", "text/plain", ".hidden.txt"},
        {"https://example.com/name.", "text/plain", "name..txt"},
        {"https://example.com/x", "application/octet-stream", "x"},
        {"https://https://http://host/file.pdf", std::nullopt, "file.pdf"},
        {"http://host/dir\\sub.txt", "image/png", "dir\\sub.txt"},
        {"http://host/file.tar\\noext", "image/png", "file.tar\\noext.png"},
        {"http://host/C:x.md", "image/png", "C:x.md"},
        {"http://host/C:.md", "image/png", "C:.md.png"},
        {"http://", "text/markdown", "download.md"},
        {"http://host#frag/x.png", std::nullopt, "download"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // A null type stands for a response with no Content-Type.
        std::optional<std::string_view> type;
        if (c.type) type = *c.type;
        EXPECT_EQ(import::url_file_name(c.url, type), c.name);
    }
}

// Modified and created start from the file times. Each is replaced by the capture time only when
// asked for and known. A missing birth time falls back to the settled modified time, and a missing
// mtime falls back to now. In the last row, modified becomes shot and created, which has no birth
// time, follows it to shot.
TEST(ItemTimes, SettledFromCaptureFileTimesAndNow) {
    const int64_t now = 2000, mtime = 1500, btime = 1200, shot = 900;
    struct Case {
        std::optional<int64_t> m, b, capture;
        bool to_modified, to_created;
        int64_t modified, created;
    };
    const Case cases[] = {
        {mtime, btime, shot, false, false, mtime, btime},
        {mtime, btime, shot, true, false, shot, btime},
        {mtime, btime, shot, false, true, mtime, shot},
        {mtime, btime, shot, true, true, shot, shot},
        {mtime, btime, std::nullopt, true, true, mtime, btime},  // asked, but no capture time
        {mtime, std::nullopt, std::nullopt, false, false, mtime, mtime},  // no birth time recorded
        {std::nullopt, std::nullopt, std::nullopt, false, false, now, now},  // both before 1970
        {std::nullopt, std::nullopt, shot, true, false, shot, shot},
    };
    for (const auto& c : cases) {
        // ImportOptions takes the use-capture-for-modified flag first, then the one for created.
        ItemTimes t = settle_item_times(c.m, c.b, c.capture, ImportOptions{c.to_modified, c.to_created}, now);
        EXPECT_EQ(t.imported_at, now);
        EXPECT_EQ(t.modified_at, c.modified);
        EXPECT_EQ(t.created_at, c.created);
    }
}

}  // namespace
}  // namespace tamsorel
