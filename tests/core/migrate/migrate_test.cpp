// The migration tool run as a program on synthetic Eagle libraries: its outputs, its exit
// codes, its counts and what it leaves in the target library.

#include "library_builder.h"
#include "program_process.h"
#include "migrate/migration.h"
#include "normalisation_pairs.h"
#include "process_race.h"
#include "repository/database.h"
#include "services/item_query.h"
#include "services/tag_service.h"
#include "repository/tag_repository.h"
#include "util/concat.h"
#include "command_harness.h"
#include "killed_child.h"
#include "library/uncommitted_folders.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace tamsorel {
namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exit_code = -1;
    std::string out, err;
};

using testing::read_file;
using testing::write_file;

RunResult run_tool(const std::vector<std::string>& args, const fs::path& scratch) {
    std::string cmd = std::string(TAMSOREL_BIN_DIR) + "/tamsorel-migrate";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (scratch / "out").string() + "' 2>'" + (scratch / "err").string() + "'";
    int status = std::system(cmd.c_str());
    RunResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(scratch / "out");
    r.err = read_file(scratch / "err");
    return r;
}

std::multiset<std::string> lines(const std::string& text) {
    std::multiset<std::string> set;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) set.insert(line);
    return set;
}

// An empty library folder as library_create leaves it (made, then closed again).
fs::path make_target(const fs::path& root) {
    testing::create_test_library(root);
    return root;
}

void eagle_item(const fs::path& images, const std::string& folder, const std::string& metadata,
                std::initializer_list<std::pair<const char*, std::string>> files) {
    fs::path dir = images / folder;
    fs::create_directories(dir);
    if (!metadata.empty()) write_file(dir / "metadata.json", metadata);
    for (const auto& [name, bytes] : files) write_file(dir / name, bytes);
}

struct TargetRows {
    int64_t items = 0;
    std::vector<std::pair<std::string, std::string>> item_tags;  // (display name, tag name), sorted
    std::vector<std::string> tags;                               // sorted
    bool tag_counts_right = false;  // the tag list's counts equal the plain count of live pairs
};

TargetRows read_target(const fs::path& root) {
    TargetRows rows;
    auto lib = open_library(root);
    EXPECT_TRUE(lib.ok());
    if (!lib.ok()) return rows;
    Status s = with_connection((*lib)->db, [&](Connection& conn) -> Status {
        sqlite3* db = conn.raw();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM items", -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW) rows.items = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db,
                           "SELECT i.file_name, t.name FROM item_tags it JOIN items i ON i.id = it.item_id "
                           "JOIN tags t ON t.id = it.tag_id ORDER BY 1, 2",
                           -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            rows.item_tags.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                        reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db, "SELECT name FROM tags ORDER BY name", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) rows.tags.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        TAM_ASSIGN(std::vector<TagWithCount> listed, list_tags_with_counts(conn));
        TAM_ASSIGN(Statement plain,
                   conn.prepare("SELECT t.id, t.name, t.group_id, t.sort_order, t.last_used_at,"
                                " COUNT(CASE WHEN i.trashed_at IS NULL THEN it.item_id END) FROM tags t"
                                " LEFT JOIN item_tags it ON it.tag_id = t.id LEFT JOIN items i ON i.id = it.item_id"
                                " GROUP BY t.id ORDER BY t.sort_order, t.name COLLATE NOCASE"));
        TAM_ASSIGN(std::vector<TagWithCount> counted, collect_rows<TagWithCount>(plain, read_tag_with_count_row));
        rows.tag_counts_right = !listed.empty() && listed == counted;
        return {};
    });
    EXPECT_TRUE(s.ok());
    return rows;
}

// A text item of its own content in the Eagle library, and the target's item folders.
void text_items(const fs::path& images, int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        eagle_item(images, prefix + n + ".info", R"({"name":"note )" + n + R"(","ext":"txt","tags":["t"]})",
                   {{("note " + n + ".txt").c_str(), prefix + " item " + n}});
    }
}

std::size_t item_folders(const fs::path& target) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(target / "files"), {}));
}

// What the integrity check of the program reports as folders of no item.
Json orphan_dirs(const fs::path& target) {
    testing::CommandHarness h;
    h.ok("library_open", testing::path_args(target));
    h.wait_idle();
    return h.ok("library_check")["orphanDirs"];
}

// tamsorel-migrate started with its standard error on a pipe, its standard output in a file.
struct RunningTool {
    pid_t pid = -1;
    int err_fd = -1;
};

RunningTool start_tool(const std::vector<std::string>& args, const fs::path& out_file) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    // As small as the system allows: a few lines fill it.
    (void)::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
    const std::string program = std::string(TAMSOREL_BIN_DIR) + "/tamsorel-migrate";
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The terminal's Ctrl+C reaches a program whose SIGINT acts (a shell may start tests with it ignored).
        ::signal(SIGINT, SIG_DFL);
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(pipe_fds[1], 2) < 0) ::_exit(127);
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

// Reads `fd` until a line starting with `prefix` has been read (true) or the end (false).
bool read_until_line(int fd, const std::string& prefix, std::string& text) {
    char buf[4096];
    for (;;) {
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            if (text.compare(start, prefix.size(), prefix) == 0) return true;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

int wait_exit_code(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Migrate : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path eagle = dir / "My.library";
    fs::path images = eagle / "images";
    fs::path target = dir / "target.tamsorel";
};

TEST_F(Migrate, EveryOutcomeIsCountedAndReported) {
    make_target(target);
    fs::create_directories(images);
    // Imported with its one tag (cat, " cat ", Cat and blanks are one tag); its thumbnail is left.
    eagle_item(images, "A.info", R"({"name":"photo","ext":"txt","tags":["cat"," cat ","Cat",""," "],"url":5})",
               {{"photo.txt", "first body"}, {"photo_thumbnail.png", "thumb"}});
    // The same content again: its tag joins the first item.
    eagle_item(images, "B.info", R"({"name":"copy","ext":"txt","tags":["dog"]})", {{"copy.txt", "first body"}});
    // In Eagle's trash, with no file at all.
    eagle_item(images, "C.info", R"({"isDeleted":true})", {});
    // Only a thumbnail: nothing to import.
    eagle_item(images, "D.info", "{}", {{"x_thumbnail.png", "t"}});
    // No metadata.json.
    eagle_item(images, "E.info", "", {{"e.txt", "e"}});
    // A key given twice.
    eagle_item(images, "F.info", "{\"name\":\"a\",\n\"name\":\"b\"}", {{"a.txt", "f"}});
    // An empty name: the file is found by listing; the array form.
    eagle_item(images, "G.info", R"(["", "", ["list"]])", {{"x_thumbnail.png", "t"}, {"y.txt", "why"}});
    // A byte-order mark, invalid UTF-8, a wrong type.
    eagle_item(images, "H.info", "\xEF\xBB\xBF{}", {{"h.txt", "h"}});
    eagle_item(images, "I.info", "{\"name\":\"\xff\"}", {{"i.txt", "i"}});
    eagle_item(images, "J.info", R"({"tags":"cat"})", {{"j.txt", "j"}});
    // A name with a path separator is never joined: the file is found by listing.
    eagle_item(images, "K.y.info", R"({"name":"../../escape","ext":"txt"})", {{"k.txt", "kay"}});
    // Not item folders.
    write_file(images / "file.info", "x");
    eagle_item(images, ".info", "{}", {{"z.txt", "dot"}});
    eagle_item(images, "x.INFO", "{}", {{"z.txt", "upper"}});
    eagle_item(images, "x.info.bak", "{}", {{"z.txt", "bak"}});

    RunResult r = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "完了: 走査 11 / 取込 3 / タグ合流 1 / 削除除外 1 / 実体欠損 1 / エラー 5\n"
              "サムネイルはアプリの「整合性チェック」で再生成してください。\n");
    const std::string p = (images).string() + "/";
    EXPECT_EQ(lines(r.err), (std::multiset<std::string>{
                                "エラー " + p + "E.info: metadata 読み込み: No such file or directory (os error 2)",
                                "エラー " + p + "F.info: metadata 解析: duplicate field `name` at line 2 column 6",
                                "エラー " + p + "H.info: metadata 解析: expected value at line 1 column 1",
                                "エラー " + p + "I.info: metadata 読み込み: stream did not contain valid UTF-8",
                                "エラー " + p + "J.info: metadata 解析: invalid type: string \"cat\", expected a sequence at line 1 column 13",
                            }));
    EXPECT_FALSE(fs::exists(target / ".lock"));

    TargetRows rows = read_target(target);
    EXPECT_EQ(rows.items, 3);
    EXPECT_EQ(rows.tags, (std::vector<std::string>{"cat", "dog", "list"}));
    EXPECT_EQ(rows.item_tags, (std::vector<std::pair<std::string, std::string>>{
                                  {"photo.txt", "cat"}, {"photo.txt", "dog"}, {"y.txt", "list"}}));
    EXPECT_TRUE(rows.tag_counts_right);

    // A second run imports nothing again: everything it finds is merged.
    RunResult again = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out,
              "完了: 走査 11 / 取込 0 / タグ合流 4 / 削除除外 1 / 実体欠損 1 / エラー 5\n"
              "サムネイルはアプリの「整合性チェック」で再生成してください。\n");
    EXPECT_EQ(read_target(target).items, 3);
}

TEST_F(Migrate, RunEndsEarlyWithItsMessages) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    fs::create_directories(images);
    fs::create_directories(dir / "no-images.library");
    write_file(dir / "file-images.library" / "images", "not a folder");
    fs::create_directories(dir / "not-a-library");
    const std::string nf = (dir / "not-a-library").string();
    // Longer than PATH_MAX: the system refuses it before looking, and says so.
    const std::string too_long = (dir / std::string(4200, 'a')).string();
    const Case cases[] = {
        {{too_long, nf}, 1, "Eagle ライブラリを開けません (" + too_long + "): File name too long (os error 36)\n"},
        {{eagle.string(), too_long}, 1,
         "Tamsorel ライブラリを開けません (" + too_long + "): File name too long (os error 36)\n"},
        {{}, 2, "使い方: tamsorel-migrate <Eagle.library> <target.tamsorel>\n"},
        {{eagle.string()}, 2, "使い方: tamsorel-migrate <Eagle.library> <target.tamsorel>\n"},
        {{eagle.string(), nf, "x"}, 2, "使い方: tamsorel-migrate <Eagle.library> <target.tamsorel>\n"},
        {{(dir / "no-images.library").string(), nf}, 1,
         "Eagle ライブラリではないようです (images/ がありません): " + (dir / "no-images.library").string() + "\n"},
        {{(dir / "file-images.library").string(), nf}, 1,
         "Eagle ライブラリではないようです (images/ がありません): " + (dir / "file-images.library").string() + "\n"},
        {{eagle.string(), nf}, 1,
         "Tamsorel ライブラリを開けません (" + nf + "): Tamsorel のライブラリではありません (tamsorel.json が見つかりません): " +
             nf + "\n"},
    };
    for (const auto& c : cases) {
        RunResult r = run_tool(c.args, dir.path());
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(dir / "not-a-library"));
}

TEST_F(Migrate, ALiveOwnerRefusesAndADeadOwnerIsTakenOver) {
    make_target(target);
    fs::create_directories(images);
    // A live process holding the target's lock plays the desktop program.
    std::optional<testing::LockFileHolder> program(std::in_place, (target / ".lock").string());
    ASSERT_GT(program->pid, 0);
    const std::string me = std::to_string(program->pid);
    RunResult refused = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("(PID " + me + ")"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(target / ".lock"), me);
    program.reset();

    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    write_file(target / ".lock", std::to_string(child));
    RunResult taken = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(taken.exit_code, 0) << taken.err;
    EXPECT_EQ(taken.out, "完了: 走査 0 / 取込 0 / タグ合流 0 / 削除除外 0 / 実体欠損 0 / エラー 0\n"
                         "サムネイルはアプリの「整合性チェック」で再生成してください。\n");
    EXPECT_FALSE(fs::exists(target / ".lock"));
}

// The tool takes the target's lock exactly as the desktop program does: of two processes opening
// it at the same moment (two runs of the tool, or the tool and the program) one gets it.
TEST_F(Migrate, OpeningTheTargetAtTheSameMomentHasExactlyOneWinner) {
    make_target(target);
    const testing::Contender tool = [&](std::string& failure) -> std::shared_ptr<void> {
        std::ostringstream err;
        std::shared_ptr<Library> library = migrate::open_target_library(target.string(), err);
        failure = err.str();
        return library;
    };
    const testing::Contender app = testing::open_with_library_command(target);
    const testing::LockRaceTally t = testing::race_for_library_lock(
        200, target / ".lock", tool, [&](int round) -> const testing::Contender& { return round % 2 ? app : tool; });
    testing::expect_one_owner_every_round(t, "tool against tool and program");
}

// A target whose database was deleted while its item folders remain is refused like by the
// program: nothing is made in it.
TEST_F(Migrate, ATargetWithoutItsDatabaseIsRefusedAndLeftAlone) {
    make_target(target);
    fs::create_directories(images);
    fs::remove(target / "tamsorel.db");
    write_file(target / "files" / "01hitem" / "photo.jpg", "jpeg bytes");
    RunResult r = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Tamsorel ライブラリを開けません (" + target.string() +
                         "): ライブラリのデータベース tamsorel.db がありません。files/ か trash/ にアイテムのフォルダが"
                         "残っているため、新しいデータベースは作りません: " + target.string() + "\n");
    EXPECT_FALSE(fs::exists(target / "tamsorel.db"));
    EXPECT_FALSE(fs::exists(target / ".lock"));
    EXPECT_EQ(read_file(target / "files" / "01hitem" / "photo.jpg"), "jpeg bytes");
}

TEST_F(Migrate, ProgressEveryTwoHundredFolders) {
    make_target(target);
    for (int i = 0; i < 200; ++i) eagle_item(images, concat("n", std::to_string(i), ".info"), R"({"isDeleted":true})", {});
    RunResult r = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(r.err, "... 200 件走査 (取込 0 / 合流 0 / 削除除外 200 / 欠損 0 / エラー 0)\n");
    fs::remove_all(images / "n0.info");
    r = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(r.err, "");
}

// What real Eagle folders hold besides well-formed items: metadata files that are huge, FIFOs
// or links; item folders and files that are links; names in another Unicode normalisation
// form; and the operating systems' own files next to the picture.
TEST_F(Migrate, MetadataIsReadOnlyFromSmallRegularFiles) {
    make_target(target);
    fs::create_directories(images);
    // 300 MB (sparse), a FIFO, a link to /dev/zero, a link to a file outside the Eagle folder.
    eagle_item(images, "big.info", "", {{"big.txt", "big"}});
    { std::ofstream(images / "big.info" / "metadata.json") << "{}"; }
    fs::resize_file(images / "big.info" / "metadata.json", 300u * 1024 * 1024);
    eagle_item(images, "fifo.info", "", {{"fifo.txt", "fifo"}});
    ASSERT_EQ(::mkfifo((images / "fifo.info" / "metadata.json").c_str(), 0600), 0);
    eagle_item(images, "zero.info", "", {{"zero.txt", "zero"}});
    fs::create_symlink("/dev/zero", images / "zero.info" / "metadata.json");
    write_file(dir / "outside.json", R"({"name":"out","ext":"txt"})");
    eagle_item(images, "out.info", "", {{"out.txt", "out"}});
    fs::create_symlink(dir / "outside.json", images / "out.info" / "metadata.json");
    // Just at the limit: 16 MiB of JSON is still read.
    std::string padded = R"({"name":"edge","ext":"txt","notes":")";
    padded += std::string(16 * 1024 * 1024 - padded.size() - 2, 'x') + "\"}";
    eagle_item(images, "edge.info", padded, {{"edge.txt", "edge"}});

    RunResult r = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "完了: 走査 5 / 取込 1 / タグ合流 0 / 削除除外 0 / 実体欠損 0 / エラー 4\n"
              "サムネイルはアプリの「整合性チェック」で再生成してください。\n");
    const std::string p = images.string() + "/";
    EXPECT_EQ(lines(r.err), (std::multiset<std::string>{
                                "エラー " + p + "big.info: metadata 読み込み: ファイルが大きすぎます (314572800 バイト、上限 16 MiB)",
                                "エラー " + p + "fifo.info: metadata 読み込み: 通常のファイルではありません",
                                "エラー " + p + "zero.info: metadata 読み込み: リンクは読みません",
                                "エラー " + p + "out.info: metadata 読み込み: リンクは読みません",
                            }));
    EXPECT_FALSE(fs::exists(target / ".lock"));
    EXPECT_EQ(read_target(target).items, 1);
}

TEST_F(Migrate, LinksOutOfTheEagleFolderAreNeverFollowed) {
    make_target(target);
    fs::create_directories(images);
    write_file(dir / "private.txt", "secret");
    // The item's file, by its name and found by listing, is a link out.
    eagle_item(images, "named.info", R"({"name":"env","ext":"txt","tags":["leak"]})", {});
    fs::create_symlink("/proc/self/environ", images / "named.info" / "env.txt");
    eagle_item(images, "listed.info", "{}", {{"x_thumbnail.png", "t"}});
    fs::create_symlink(dir / "private.txt", images / "listed.info" / "notes.txt");
    // The item folder itself is a link to a folder outside.
    eagle_item(dir / "elsewhere", "real.info", R"({"name":"real","ext":"txt"})", {{"real.txt", "real"}});
    fs::create_symlink(dir / "elsewhere" / "real.info", images / "linked.info");
    // A link next to the real file is passed over.
    eagle_item(images, "mixed.info", "{}", {{"photo.txt", "kept"}});
    fs::create_symlink(dir / "private.txt", images / "mixed.info" / "a-link.txt");

    RunResult r = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "完了: 走査 4 / 取込 1 / タグ合流 0 / 削除除外 0 / 実体欠損 0 / エラー 3\n"
              "サムネイルはアプリの「整合性チェック」で再生成してください。\n");
    const std::string p = images.string() + "/";
    EXPECT_EQ(lines(r.err), (std::multiset<std::string>{
                                "エラー " + p + "named.info: 項目のファイルがリンクです (辿りません): env.txt",
                                "エラー " + p + "listed.info: 項目のファイルがリンクです (辿りません): notes.txt",
                                "エラー " + p + "linked.info: 項目のフォルダがリンクです (辿りません)",
                            }));
    TargetRows rows = read_target(target);
    EXPECT_EQ(rows.items, 1);
    EXPECT_TRUE(rows.tags.empty());
}

TEST_F(Migrate, NamesInAnotherNormalisationFormAreFound) {
    make_target(target);
    fs::create_directories(images);
    // The metadata holds "café" composed (NFC); the file system keeps the name decomposed (NFD),
    // as names copied from macOS are. Decoys, which the listing may reach first, are passed over.
    const std::string nfc = "caf\xC3\xA9", nfd = "cafe\xCC\x81";
    eagle_item(images, "A.info", R"({"name":")" + nfc + R"(","ext":"txt","tags":["x"]})",
               {{(nfd + ".txt").c_str(), "the picture"}});
    for (int i = 0; i < 9; ++i) write_file(images / "A.info" / ("decoy" + std::to_string(i) + ".txt"), "decoy");
    RunResult r = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    TargetRows rows = read_target(target);
    EXPECT_EQ(rows.items, 1);
    ASSERT_EQ(rows.item_tags.size(), 1u);
    EXPECT_EQ(rows.item_tags[0].first, nfc + ".txt");  // stored under the name in NFC
}

TEST_F(Migrate, ItemsCopiedFromAMacAreStoredComposedAndTheirTwinTagsAreOne) {
    make_target(target);
    fs::create_directories(images);
    // Per pair: an item whose file is named decomposed (metadata composed) with the tag written
    // decomposed, and an item with the same tag written composed.
    const auto& pairs = testing::normalisation_pairs();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string n = std::to_string(i);
        eagle_item(images, "A" + n + ".info",
                   nlohmann::json{{"name", pairs[i].nfc}, {"ext", "txt"}, {"tags", {pairs[i].nfd}}}.dump(),
                   {{(pairs[i].nfd + ".txt").c_str(), "mac " + n}});
        eagle_item(images, "B" + n + ".info", nlohmann::json{{"name", "b" + n}, {"ext", "txt"}, {"tags", {pairs[i].nfc}}}.dump(),
                   {{("b" + n + ".txt").c_str(), "typed " + n}});
    }
    RunResult r = run_tool({eagle.string(), target.string()}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    TargetRows rows = read_target(target);
    EXPECT_EQ(rows.items, 2 * static_cast<int64_t>(pairs.size()));
    auto lib = open_library(target);
    ASSERT_TRUE(lib.ok());
    Library& library = **lib;
    auto tags = tags_with_counts(library);
    ASSERT_TRUE(tags.ok());
    ASSERT_EQ(tags->size(), pairs.size());
    for (const auto& pair : pairs) {
        auto tag = std::find_if(tags->begin(), tags->end(), [&](const TagWithCount& t) { return t.name == pair.nfc; });
        ASSERT_NE(tag, tags->end()) << pair.what;
        EXPECT_EQ(tag->item_count, 2) << pair.what;

        // Found by its name typed either way, once; its file is in the library under that name.
        for (const std::string& typed : {pair.nfc, pair.nfd}) {
            ItemFilter filter;
            filter.text = typed;
            auto page = query_items(library, filter, SortKey::ImportedDesc, 100, 0);
            ASSERT_TRUE(page.ok());
            ASSERT_EQ(page->total, 1) << pair.what;
            const Item& item = page->items[0].item;
            EXPECT_EQ(item.file_name, pair.nfc + ".txt") << pair.what;
            EXPECT_EQ(item.display_name, pair.nfc) << pair.what;
            EXPECT_EQ(read_file(target / "files" / item.id / item.file_name).substr(0, 4), "mac ") << pair.what;
        }
    }
}

TEST_F(Migrate, AMacOsFolderYieldsThePictureNeverItsSystemFiles) {
    make_target(target);
    fs::create_directories(images);
    // The name in the metadata no longer matches; the listing must pass over the system files,
    // whatever order the file system lists them in.
    eagle_item(images, "mac.info", R"({"name":"IMG_0001","ext":"png","tags":["trip"]})",
               {{".DS_Store", std::string("\0\0\0\1Bud1", 8)},
                {"._IMG_0001 copy.png", "resource fork"},
                {".hidden", "h"},
                {"Thumbs.db", "t"},
                {"desktop.ini", "[.ShellClassInfo]"},
                {"Icon\r", "icon"},
                {"IMG_0001_thumbnail.png", "thumb"},
                {"IMG_0001 copy.png", "the picture"}});
    RunResult r = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    TargetRows rows = read_target(target);
    EXPECT_EQ(rows.items, 1);
    EXPECT_EQ(rows.item_tags, (std::vector<std::pair<std::string, std::string>>{{"IMG_0001 copy.png", "trip"}}));
}

// Killed between a batch's copies and its commit (the second batch: the first was committed at
// the progress line): the copies of the batch have no rows. The next run removes them before it
// walks, and imports those items again: every item once, nothing the check reports.
TEST_F(Migrate, ARunKilledBeforeACommitLeavesNothingBehindTheNextRun) {
    make_target(target);
    text_items(images, 210, "k");
    ASSERT_TRUE(testing::killed_at(HookPoint::BatchBeforeCommit, 2, [&] {
        std::ostringstream out, err;
        migrate::run_migration({"tamsorel-migrate", eagle.string(), target.string()}, out, err);
    }));
    EXPECT_EQ(read_target(target).items, 200);
    EXPECT_EQ(item_folders(target), 210u) << "the killed batch's copies are there, without rows";

    RunResult r = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "完了: 走査 210 / 取込 10 / タグ合流 200 / 削除除外 0 / 実体欠損 0 / エラー 0\n"
                     "サムネイルはアプリの「整合性チェック」で再生成してください。\n");
    EXPECT_EQ(read_target(target).items, 210);
    EXPECT_EQ(item_folders(target), 210u);
    EXPECT_FALSE(fs::exists(target / std::string(kUncommittedFoldersFileName)));
    EXPECT_EQ(orphan_dirs(target), Json::array());
}

// Ctrl+C in the middle of a run: the item under way is finished and its batch committed, the
// stop is told with what was imported, the exit code names the signal, and nothing is left that
// the check reports; a second run imports the rest. The run cannot end before the signal: the
// error lines of a few thousand item folders without metadata fill the pipe of its standard
// error, which the test reads no further until it has sent the signal.
TEST_F(Migrate, SigintEndsTheRunWithItsBatchCommitted) {
    make_target(target);
    text_items(images, 300, "s");
    const std::string long_name(200, 'e');
    for (int i = 0; i < 3000; ++i) fs::create_directories(images / (long_name + std::to_string(i) + ".info"));

    RunningTool tool = start_tool({eagle.string(), target.string()}, dir / "out");
    ASSERT_GT(tool.pid, 0);
    std::string err;
    const bool progressed = read_until_line(tool.err_fd, "... 200 件走査", err);
    ::kill(tool.pid, SIGINT);
    char buf[4096];
    for (ssize_t n; (n = ::read(tool.err_fd, buf, sizeof buf)) != 0;) {
        if (n > 0) err.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(tool.err_fd);
    const int code = wait_exit_code(tool.pid);
    ASSERT_TRUE(progressed) << err;
    EXPECT_EQ(code, 128 + SIGINT);
    EXPECT_NE(err.find("\nSIGINT を受けて中断しました。取り込んだ項目はライブラリにあります。もう一度実行すると残りを取り込みます。\n"),
              std::string::npos)
        << err.substr(err.size() > 400 ? err.size() - 400 : 0);
    const std::string out = read_file(dir / "out");
    unsigned long scanned = 0, imported = 0, merged = 9, deleted = 9, missing = 9, errors = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "中断: 走査 %lu / 取込 %lu / タグ合流 %lu / 削除除外 %lu / 実体欠損 %lu / エラー %lu",
                          &scanned, &imported, &merged, &deleted, &missing, &errors), 6)
        << out;
    EXPECT_LT(scanned, 3300u) << "stopped part-way";
    EXPECT_EQ(scanned, imported + errors);
    EXPECT_EQ(merged + deleted + missing, 0u);
    EXPECT_NE(out.find("\nサムネイルはアプリの「整合性チェック」で再生成してください。\n"), std::string::npos) << out;
    // What it counted as imported is committed, and nothing else was left.
    EXPECT_EQ(read_target(target).items, static_cast<int64_t>(imported));
    EXPECT_EQ(item_folders(target), imported);
    EXPECT_FALSE(fs::exists(target / std::string(kUncommittedFoldersFileName)));
    EXPECT_FALSE(fs::exists(target / ".lock"));

    RunResult again = run_tool({eagle.string(), target.string()}, dir.path());
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out.substr(0, again.out.find('\n')),
              "完了: 走査 3300 / 取込 " + std::to_string(300 - imported) + " / タグ合流 " + std::to_string(imported) +
                  " / 削除除外 0 / 実体欠損 0 / エラー 3000");
    EXPECT_EQ(read_target(target).items, 300);
    EXPECT_EQ(orphan_dirs(target), Json::array());
}

// The target's disk fills up part-way, on a real file system of 4 MiB, while the copies of 40
// files of 256 KiB are written by the workers: every item is either in the library whole, with
// its row, or told as an error; the counts add up, no row lacks its file, no folder lacks its
// row, and the items that fitted are the ones the summary counts.
TEST_F(Migrate, ADiskThatFillsUpPartWayKeepsEveryImportedItemWhole) {
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    if (::mount("tamsorel-test", disk.c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "a tmpfs of a fixed size needs the right to mount (root, CAP_SYS_ADMIN): " << std::strerror(errno);
    }
    struct Unmount {
        fs::path at;
        ~Unmount() { EXPECT_EQ(::umount2(at.c_str(), MNT_DETACH), 0) << std::strerror(errno); }
    } unmount{disk};
    const fs::path small = make_target(disk / "target.tamsorel");
    constexpr int kFiles = 40;
    constexpr std::size_t kSize = 256 * 1024;
    for (int i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(i);
        eagle_item(images, "F" + n + ".info", R"({"name":"file )" + n + R"(","ext":"bin"})",
                   {{("file " + n + ".bin").c_str(), std::string(kSize - n.size(), static_cast<char>('a' + i % 26)) + n}});
    }

    RunResult r = run_tool({eagle.string(), small.string()}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    int scanned = -1, imported = -1, missing = -1, errors = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "完了: 走査 %d / 取込 %d / タグ合流 0 / 削除除外 0 / 実体欠損 %d / エラー %d", &scanned,
                          &imported, &missing, &errors),
              4)
        << r.out;
    EXPECT_EQ(scanned, kFiles);
    EXPECT_GT(imported, 0);
    EXPECT_GT(errors, 0) << "the disk holds fewer than 16 of the files";
    EXPECT_EQ(imported + errors, kFiles);
    EXPECT_EQ(missing, errors);

    EXPECT_EQ(read_target(small).items, imported);
    EXPECT_EQ(item_folders(small), static_cast<std::size_t>(imported));
    EXPECT_EQ(orphan_dirs(small), Json::array());
    auto lib = open_library(small);
    ASSERT_TRUE(lib.ok());
    Status st = with_connection((*lib)->db, [&](Connection& conn) -> Status {
        TAM_ASSIGN(std::vector<std::string> stored,
                   conn.query_all<std::string>("SELECT id || '/' || file_name FROM items",
                                               [](const Row& row) { return row.text(0); }));
        for (const auto& file : stored) {
            std::error_code ec;
            EXPECT_EQ(fs::file_size(small / "files" / file, ec), kSize) << file << ": " << ec.message();
        }
        return {};
    });
    EXPECT_TRUE(st.ok()) << st.error().text();
    close_library(std::move(*lib));
}

}  // namespace
}  // namespace tamsorel
