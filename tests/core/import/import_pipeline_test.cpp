// The import pipeline on a real library: what lands in the report, on disk and in the database.
#include "import/import_pipeline.h"
#include "repository/item_repository.h"
#include "services/tag_service.h"
#include "util/blake3_hash.h"
#include "util/concat.h"

#include "import_fixture.h"
#include "library_builder.h"
#include "shell_tools.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;

class ImportPipeline : public ImportFixture {};

TEST_F(ImportPipeline, MixedFolderReportsEveryPathInOrder) {
    make_photo(src / "photo.jpg", {});
    write_file(src / "note.txt", "  \u3000hello world");
    write_file(src / "paper.pdf", "%PDF-1.4\n% not really a document\n");
    write_file(src / "data.xyz", "opaque");
    fs::copy_file(src / "photo.jpg", src / "again.jpg");
    write_file(src / "old.bin", "content that is only in the trash");
    write_file(src / "empty1", "");
    write_file(src / "empty2", "");
    fs::create_directories(src / "folder");
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
    write_file(src / "legacy.txt", "caf\xE9 au lait");
    write_file(src / "caf\xE9.md", "# title");
    write_file(dir / "elsewhere.dat", "pointed at");
    fs::create_symlink(dir / "elsewhere.dat", src / "link.dat");

    // Content that lies only in the trash is imported again beside the trashed item.
    ImportReport first = import_paths(*lib, {src / "old.bin"}, {}, {});
    ASSERT_EQ(first.imported.size(), 1u);
    ASSERT_TRUE(with_connection(lib->db, [&](Connection& c) {
                    return c.execute("UPDATE items SET trashed_at = 5 WHERE id = ?1", first.imported[0].id);
                }).ok());

    std::string nul_path = (src / "note.txt").native() + std::string("\0.png", 5);
    std::vector<fs::path> paths = {
        src / "photo.jpg",  src / "note.txt", src / "paper.pdf", src / "data.xyz",   src / "again.jpg",
        src / "old.bin",    src / "empty1",   src / "empty2",    src / "folder",     src / "pipe",
        "/dev/null",        fs::path(nul_path), src / "missing.png", src / "legacy.txt", src / "caf\xE9.md",
        src / "link.dat",
    };
    ImportReport r = import_paths(*lib, paths, {}, {});

    ASSERT_EQ(r.imported.size() + r.skipped.size(), paths.size());
    std::vector<std::string> names;
    for (const auto& item : r.imported) names.push_back(item.file_name);
    EXPECT_EQ(names, (std::vector<std::string>{"photo.jpg", "note.txt", "paper.pdf", "data.xyz", "old.bin",
                                               "empty1", "legacy.txt", "caf\uFFFD.md", "link.dat"}));

    const std::string photo_id = r.imported[0].id;
    const std::string empty_id = r.imported[5].id;
    std::vector<std::pair<std::string, std::string>> skipped;
    for (const auto& s : r.skipped) skipped.emplace_back(s.path, s.reason);
    std::string shown_nul = nul_path;  // NUL is valid UTF-8 and stays in the text
    EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{
                           {(src / "again.jpg").string(), "同じ内容のファイル「photo.jpg」が既にあります (id: " + photo_id + ")"},
                           {(src / "empty2").string(), "同じ内容のファイル「empty1」が既にあります (id: " + empty_id + ")"},
                           {(src / "folder").string(), "フォルダの取り込みは未対応です"},
                           {(src / "pipe").string(), "通常のファイル以外の取り込みは未対応です"},
                           {"/dev/null", "通常のファイル以外の取り込みは未対応です"},
                           {shown_nul, "I/O エラー: パスに NUL 文字が含まれています"},
                           {(src / "missing.png").string(), "I/O エラー: No such file or directory (os error 2)"},
                       }));

    const Item& photo = r.imported[0];
    EXPECT_EQ(photo.kind, ItemKind::Image);
    EXPECT_EQ(photo.width, 40);
    EXPECT_EQ(photo.height, 30);
    EXPECT_EQ(photo.excerpt, std::nullopt);
    EXPECT_EQ(photo.display_name, "photo");

    const Item& note = r.imported[1];
    EXPECT_EQ(note.kind, ItemKind::Document);
    EXPECT_EQ(note.excerpt, "hello world");
    EXPECT_EQ(note.width, std::nullopt);

    EXPECT_EQ(r.imported[2].kind, ItemKind::Document);  // pdf
    EXPECT_EQ(r.imported[2].excerpt, std::nullopt);
    EXPECT_EQ(r.imported[3].kind, ItemKind::Other);
    EXPECT_EQ(r.imported[5].size, 0);
    EXPECT_EQ(r.imported[6].excerpt, "");           // not UTF-8: an empty, present excerpt
    EXPECT_EQ(r.imported[7].kind, ItemKind::Note);  // caf?.md
    EXPECT_TRUE(fs::exists(stored(r.imported[7])));
    ASSERT_EQ(r.imported.size(), 9u);
    EXPECT_EQ(read_file(stored(r.imported[8])), "pointed at");  // the link's name, the target's content

    // Every imported item is in the database exactly as reported, with its full-text row.
    for (const auto& item : r.imported) {
        auto row = find_item(*lib, item.id);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(*row, item);
    }
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items"), 10);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts_map"), 10);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH '\"hello world\"'"), 1);
    EXPECT_EQ(content_hash_of(*lib, photo_id), b3sum_of(src / "photo.jpg"));
    EXPECT_EQ(entries_of(lib->root / "files").size(), 10u);
}

TEST_F(ImportPipeline, EmptyListTouchesNothing) {
    ImportReport r = import_paths(*lib, {}, {}, {});
    EXPECT_TRUE(r.imported.empty());
    EXPECT_TRUE(r.skipped.empty());
    EXPECT_TRUE(entries_of(lib->root / "files").empty());
}

TEST_F(ImportPipeline, StoredCopyKeepsBytesModeAndModificationTime) {
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7 + i / 13);
    write_file(src / "blob.bin", bytes);
    ASSERT_EQ(::chmod((src / "blob.bin").c_str(), 0640), 0);
    set_mtime(src / "blob.bin", 1600000000, 700000000);

    ImportReport r = import_paths(*lib, {src / "blob.bin"}, {}, {});
    ASSERT_EQ(r.imported.size(), 1u);
    const Item& item = r.imported[0];
    EXPECT_EQ(item.modified_at, 1600000000);  // rounded down
    EXPECT_EQ(item.size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(read_file(stored(item)), bytes);
    EXPECT_EQ(mtime_of(stored(item)), 1600000000);
    struct stat st {};
    ASSERT_EQ(::stat(stored(item).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(content_hash_of(*lib, item.id), b3sum_of(stored(item)));
}

// A file with holes: the copy holds the same bytes and keeps its holes, and the content hash
// is that of the whole file, holes read as zeros.
TEST_F(ImportPipeline, SparseFileKeepsItsHolesAndItsHash) {
    const off_t mib = 1 << 20;
    const fs::path sparse = src / "disk.img";
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // A hole at the start, data in the middle, a hole at the end.
        ASSERT_EQ(::pwrite(fd, "middle", 6, 40 * mib + 3), 6);
        ASSERT_EQ(::ftruncate(fd, 64 * mib + 5), 0);
        ::close(fd);
    }
    std::string whole(static_cast<std::size_t>(64 * mib + 5), '\0');
    whole.replace(static_cast<std::size_t>(40 * mib + 3), 6, "middle");

    ImportReport r = import_paths(*lib, {sparse}, {}, {});
    ASSERT_EQ(r.imported.size(), 1u);
    const Item& item = r.imported[0];
    EXPECT_EQ(content_hash_of(*lib, item.id), blake3_hex(whole));
    EXPECT_EQ(read_file(stored(item)), whole);
    struct stat st {};
    ASSERT_EQ(::stat(stored(item).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64 * mib + 5);
    struct stat source {};
    ASSERT_EQ(::stat(sparse.c_str(), &source), 0);
    if (source.st_blocks * 512 < 4 * mib) {  // the test's file system keeps holes
        EXPECT_LT(st.st_blocks * 512, 4 * mib);
    }
}

TEST_F(ImportPipeline, TagsAreGivenToEveryImportedItem) {
    auto a = get_or_create_tag(*lib, "旅行");
    auto b = get_or_create_tag(*lib, "family");
    ASSERT_TRUE(a.ok() && b.ok());
    write_file(src / "one.txt", "1");
    write_file(src / "two.txt", "2");
    ImportReport r = import_paths(*lib, {src / "one.txt", src / "two.txt"}, {a->id, b->id, a->id}, {});
    ASSERT_EQ(r.imported.size(), 2u);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM item_tags"), 4);
}

TEST_F(ImportPipeline, FailureAfterTheCopyLeavesNoFolderAndNoRow) {
    auto tag = get_or_create_tag(*lib, "ok");
    ASSERT_TRUE(tag.ok());
    write_file(src / "a.txt", "a");
    // A tag id that names no tag fails the item's transaction on the foreign key, after the copy.
    ImportReport r = import_paths(*lib, {src / "a.txt"}, {tag->id, "01nosuchtag0000000000000000"}, {});
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].reason.rfind("データベースエラー: ", 0), 0u) << r.skipped[0].reason;
    EXPECT_TRUE(entries_of(lib->root / "files").empty());
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items"), 0);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts_map"), 0);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM item_tags"), 0);

    // The same file goes in afterwards: nothing of the failed attempt stands in its way.
    ImportReport again = import_paths(*lib, {src / "a.txt"}, {tag->id}, {});
    EXPECT_EQ(again.imported.size(), 1u);
}

// The rows of many files are written together; a file whose rows cannot be written (a trigger
// stands in for a failing disk) costs only itself, and the others are recorded one by one.
TEST_F(ImportPipeline, ARowThatCannotBeWrittenCostsOnlyItsOwnFile) {
    ASSERT_TRUE(with_connection(lib->db, [](Connection& c) {
                    return c.execute_script("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.file_name = 'bad.txt'"
                                            " BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
                }).ok());
    write_file(src / "a.txt", "alpha words");
    write_file(src / "bad.txt", "never recorded");
    write_file(src / "c.txt", "gamma words");
    write_file(src / "d.txt", "alpha words");  // the same content as a.txt, not yet committed
    ImportReport r = import_paths(*lib, {src / "a.txt", src / "bad.txt", src / "c.txt", src / "d.txt"}, {}, {});

    ASSERT_EQ(r.imported.size(), 2u);
    EXPECT_EQ(r.imported[0].file_name, "a.txt");
    EXPECT_EQ(r.imported[1].file_name, "c.txt");
    ASSERT_EQ(r.skipped.size(), 2u);
    EXPECT_EQ(r.skipped[0].path, (src / "bad.txt").string());
    EXPECT_NE(r.skipped[0].reason.find("disk is full"), std::string::npos) << r.skipped[0].reason;
    EXPECT_EQ(r.skipped[1].path, (src / "d.txt").string());
    EXPECT_EQ(r.skipped[1].reason, "同じ内容のファイル「a.txt」が既にあります (id: " + r.imported[0].id + ")");
    EXPECT_EQ(entries_of(lib->root / "files").size(), 2u);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts_map"), 2);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH '\"words\"'"), 2);
}

// A skip names the item that holds the content by its stored file name, whatever that name holds
// (a name with "{}" or a trashed twin never stands in for it).
TEST_F(ImportPipeline, ASkippedDuplicateNamesTheItemThatHoldsItsContent) {
    write_file(src / "a{}b.txt", "same words");
    write_file(src / "copy.txt", "same words");
    ImportReport first = import_paths(*lib, {src / "a{}b.txt"}, {}, {});
    ASSERT_EQ(first.imported.size(), 1u);
    ImportReport again = import_paths(*lib, {src / "copy.txt"}, {}, {});
    ASSERT_EQ(again.skipped.size(), 1u);
    EXPECT_EQ(again.skipped[0].reason, "同じ内容のファイル「a{}b.txt」が既にあります (id: " + first.imported[0].id + ")");
}

// More files than one shared transaction holds: every one is recorded with its full-text row, and
// content recorded by an earlier transaction of the same import is found as a duplicate.
TEST_F(ImportPipeline, LargeImportIsRecordedInSeveralTransactions) {
    std::vector<fs::path> paths;
    for (int i = 0; i < 600; ++i) {
        paths.push_back(src / concat("n", std::to_string(i), ".txt"));
        write_file(paths.back(), "body of file " + std::to_string(i));
    }
    paths.push_back(src / "again.txt");
    write_file(paths.back(), "body of file 0");
    ImportReport r = import_paths(*lib, paths, {}, {});
    ASSERT_EQ(r.imported.size(), 600u);
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].reason, "同じ内容のファイル「n0.txt」が既にあります (id: " + r.imported[0].id + ")");
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items"), 600);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH '\"file 599\"'"), 1);
}

TEST_F(ImportPipeline, PhotoFactsAndExifTimeOptions) {
    // 2020-01-02 03:04:05 at +09:00.
    const int64_t shot = 1577901845;
    PhotoSpec spec;
    spec.width = 40;
    spec.height = 30;
    spec.orientation = 6;
    spec.gps = std::pair{-33.5, -70.25};
    spec.date_time_original = "2020:01:02 03:04:05";
    spec.offset_time_original = "+09:00";
    make_photo(src / "photo.jpg", spec);
    ASSERT_EQ(::chmod((src / "photo.jpg").c_str(), 0444), 0);  // a read-only source
    set_mtime(src / "photo.jpg", 1650000000);

    struct Case {
        ImportOptions options;
        bool modified_is_shot, created_is_shot;
    };
    const Case cases[] = {
        {{false, false}, false, false},
        {{true, false}, true, false},
        {{false, true}, false, true},
        {{true, true}, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        auto own = create_test_library(dir / ("opt" + std::to_string(n++) + ".tamsorel"));
        ImportReport r = import_paths(*own, {src / "photo.jpg"}, {}, c.options);
        ASSERT_EQ(r.imported.size(), 1u);
        const Item& item = r.imported[0];
        EXPECT_EQ(item.width, 30);  // turned by the orientation
        EXPECT_EQ(item.height, 40);
        ASSERT_TRUE(item.latitude && item.longitude);
        EXPECT_NEAR(*item.latitude, -33.5, 1e-6);
        EXPECT_NEAR(*item.longitude, -70.25, 1e-6);
        EXPECT_EQ(item.modified_at, c.modified_is_shot ? shot : 1650000000);
        if (c.created_is_shot) EXPECT_EQ(item.created_at, shot);
        else EXPECT_NE(item.created_at, shot);
        // The copy carries modified_at even though it is read-only.
        fs::path copy = own->root / "files" / item.id / item.file_name;
        EXPECT_EQ(mtime_of(copy), item.modified_at);
    }
}

TEST_F(ImportPipeline, ImageWithoutReadableFactsStillImports) {
    write_file(src / "fake.jpg", "not a jpeg at all");
    write_file(src / "pic.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='5' height='5'/>");
    ImportReport r = import_paths(*lib, {src / "fake.jpg", src / "pic.svg"}, {}, {ImportOptions{true, true}});
    ASSERT_EQ(r.imported.size(), 2u);
    EXPECT_EQ(r.imported[0].width, std::nullopt);
    EXPECT_EQ(r.imported[0].latitude, std::nullopt);
    EXPECT_EQ(r.imported[1].kind, ItemKind::Image);
    EXPECT_EQ(r.imported[1].width, std::nullopt);
    EXPECT_EQ(r.imported[1].excerpt, "<svg xmlns='http://www.w3.org/2000/svg' width='5' height='5'/>");
}

}  // namespace
}  // namespace tamsorel::testing
