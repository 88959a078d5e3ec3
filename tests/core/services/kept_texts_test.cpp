// Typed text kept outside the library: written whole as a plain file the user can open, found
// again for its library, read back and forgotten; whatever else lies in the folder is passed over.

#include "services/kept_texts.h"

#include "library/paths.h"

#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(KeptTexts, KeptWholeFoundForItsLibraryReadAndForgotten) {
    TempDir dir;
    const fs::path folder = kept_texts_folder(dir / "state");
    auto first = keep_text_outside(folder, {.note_id = "01note", .note_name = "旅の/メモ", .ext = "md",
                                            .library = "/libs/A.tamsorel", .content = "一行目\n打った行"});
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(read_file(first->path), "一行目\n打った行");
    EXPECT_EQ(fs::path(first->path).parent_path(), folder);
    EXPECT_EQ(first->file.rfind("旅の_メモ (保存できなかった編集 ", 0), 0u) << first->file;
    EXPECT_TRUE(first->file.ends_with(").md")) << first->file;

    // The same note again within the second takes the next free name; an extension that is not
    // a short plain word is not used.
    auto second = keep_text_outside(folder, {.note_id = "01note", .note_name = "旅の/メモ", .ext = "md",
                                             .library = "/libs/A.tamsorel", .content = "二回目"});
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second->file, first->file);
    auto odd = keep_text_outside(folder, {.note_id = "01other", .note_name = "x", .ext = "../../etc",
                                          .library = "/libs/B.tamsorel", .content = ""});
    ASSERT_TRUE(odd.ok());
    EXPECT_TRUE(odd->file.ends_with(".txt")) << odd->file;
    EXPECT_EQ(names_in(folder).size(), 6u) << "three texts and their records, no temporary file";

    auto of_a = kept_texts_of(folder, "/libs/A.tamsorel");
    ASSERT_TRUE(of_a.ok());
    ASSERT_EQ(of_a->size(), 2u);
    EXPECT_EQ((*of_a)[0].note_id, "01note");
    EXPECT_EQ((*of_a)[0].note_name, "旅の/メモ");
    EXPECT_EQ(kept_texts_of(folder, "/libs/B.tamsorel")->size(), 1u);
    EXPECT_TRUE(kept_texts_of(folder, "/libs/C.tamsorel")->empty());
    EXPECT_TRUE(kept_texts_of(dir / "nowhere", "/libs/A.tamsorel")->empty()) << "no folder: nothing kept";

    auto read = read_kept_text(folder, first->file);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->content, "一行目\n打った行");
    EXPECT_EQ(read->kept.library, "/libs/A.tamsorel");

    ASSERT_TRUE(forget_kept_text(folder, first->file).ok());
    EXPECT_FALSE(fs::exists(first->path));
    EXPECT_EQ(kept_texts_of(folder, "/libs/A.tamsorel")->size(), 1u);
    EXPECT_FALSE(read_kept_text(folder, first->file).ok());
}

// Names a caller hands in, and what else may lie in the folder: none of it is read, listed or
// removed as a kept text.
TEST(KeptTexts, NamesAndEntriesThatAreNotKeptTexts) {
    TempDir dir;
    const fs::path folder = kept_texts_folder(dir / "state");
    auto kept = keep_text_outside(folder, {.note_id = "n", .note_name = "メモ", .ext = "md", .library = "/L",
                                           .content = "本文"});
    ASSERT_TRUE(kept.ok());
    write_file(dir / "secret.txt", "outside");
    write_file(folder / "by hand.md", "a file the user put there");
    write_file(folder / ".by hand.md.json", "not a record");
    ASSERT_EQ(::mkfifo((folder / "fifo.md").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder / ".fifo.md.json").c_str(), 0600), 0);
    fs::create_symlink(dir / "secret.txt", folder / "link.md");
    write_file(folder / ".link.md.json",
               R"({"file":"link.md","noteId":"n","noteName":"x","library":"/L","keptAt":1})");

    const char* refused[] = {"", "../secret.txt", "/etc/passwd", ".", "..", ".tmp-x", "by hand.md", "fifo.md",
                             "link.md", "missing.md"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        auto read = read_kept_text(folder, name);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message(), kKeptTextUnknown);
        EXPECT_FALSE(forget_kept_text(folder, name).ok());
    }
    EXPECT_EQ(read_file(dir / "secret.txt"), "outside");
    EXPECT_EQ(read_file(folder / "by hand.md"), "a file the user put there");
    auto listed = kept_texts_of(folder, "/L");
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].file, kept->file);
}

// Note names of every shape: the text's name and its record's name (".{text}.json") each fit in
// one file name, the text is a visible file, the time stays in its name, texts of the same note at
// once never share a name, and every one is offered back.
TEST(KeptTexts, NoteNamesOfEveryShapeKeepTheTimeAndEveryText) {
    const std::string names[] = {std::string(300, 'a'), repeated("長", 85), repeated("🙂", 70),
                                 repeated("あ", 60) + "/" + repeated("い", 30), ".隠しメモ", "...", "",
                                 std::string("a\0b", 3), "../../外"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path folder = kept_texts_folder(dir / "state");
        std::vector<std::string> files;
        for (int i = 0; i < 3; ++i) {
            auto kept = keep_text_outside(folder, {.note_id = "n", .note_name = name, .ext = "md", .library = "/L",
                                                   .content = "本文 " + std::to_string(i)});
            ASSERT_TRUE(kept.ok()) << kept.error().message();
            EXPECT_LE(kept->file.size() + 6, kFileNameMaxBytes) << kept->file;
            EXPECT_NE(kept->file.find(" (保存できなかった編集 "), std::string::npos) << kept->file;
            EXPECT_TRUE(kept->file.ends_with(".md")) << kept->file;
            EXPECT_NE(kept->file.front(), '.') << kept->file;
            EXPECT_EQ(fs::path(kept->path).parent_path(), folder) << kept->path;
            files.push_back(kept->file);
        }
        auto listed = kept_texts_of(folder, "/L");
        ASSERT_TRUE(listed.ok());
        ASSERT_EQ(listed->size(), 3u);
        for (int i = 0; i < 3; ++i) {
            auto read = read_kept_text(folder, files[static_cast<std::size_t>(i)]);
            ASSERT_TRUE(read.ok());
            EXPECT_EQ(read->content, "本文 " + std::to_string(i));
            EXPECT_EQ(read->kept.note_name, name);
        }
    }
}

// Where nothing can be written the call fails and leaves nothing behind.
TEST(KeptTexts, AFolderThatCannotBeMadeKeepsNothing) {
    TempDir dir;
    write_file(dir / "state", "a file where the state folder would be");
    auto kept = keep_text_outside(kept_texts_folder(dir / "state"),
                                  {.note_id = "n", .note_name = "メモ", .ext = "md", .library = "/L", .content = "x"});
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().kind(), ErrorKind::Io);
    EXPECT_EQ(read_file(dir / "state"), "a file where the state folder would be");
}

}  // namespace
}  // namespace tamsorel::testing
