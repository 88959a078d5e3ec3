// Handing items to other programs and picking up what they changed.

#include "open_library_test.h"

#include "util/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel::testing {
namespace {

using OpenTest = OpenLibraryTest;

// Copies the ids under the state's own mutex, so the test compares a snapshot even while other
// threads may touch the collection; turning it into a set hides order and any repeated id.
std::set<std::string> remembered(AppState& state) {
    std::lock_guard lock(state.opened_externally_mutex);
    return {state.opened_externally.begin(), state.opened_externally.end()};
}

// A small "program" that appends a line to the file it is given, then renames a marker file
// into place: once the marker exists, the program's work is complete.
std::filesystem::path write_appending_script(const std::filesystem::path& dir) {
    auto script = dir / "append.sh";
    // $0 is the script's own path, so the marker lands beside it, e.g. tools/append.sh.done; the
    // >> append creates the target file if it is missing, and the marker only appears once the
    // append has finished.
    write_file(script,
               "#!/bin/sh\n"
               "printf 'added by another program\\n' >> \"$1\"\n"
               "printf '%s' \"$1\" > \"$0.done.part\" && mv \"$0.done.part\" \"$0.done\"\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

// Waits until a file that the child renames into place when it is complete appears, woken by
// the kernel's notice of the rename. The child runs on its own, so the deadline is generous: it
// only bounds a broken run.
bool wait_for(const std::filesystem::path& path) {
    // Non-blocking, so the drain loop below stops when the queue is empty instead of hanging;
    // CLOEXEC keeps the descriptor from being inherited across exec.
    UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.get() < 0) return false;
    // The watch is in place before the first existence check, so a rename landing between that
    // check and poll still queues an event and wakes the loop; IN_CREATE also catches a file
    // written in place.
    if (::inotify_add_watch(watch.get(), path.parent_path().c_str(), IN_MOVED_TO | IN_CREATE) < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!entry_exists(path)) {
        // Recomputed each turn, so wakeups for other entries in the folder, or an interrupted
        // poll, never stretch the total wait past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{watch.get(), POLLIN, 0};
        // EINTR counts as a wakeup; a poll that times out returns 0 and the deadline check above
        // ends the loop.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        char events[4096];
        // The events themselves are ignored because existence is checked by path, but the queue
        // must be emptied or poll would keep returning at once and spin.
        while (::read(watch.get(), events, sizeof events) > 0) {}
    }
    return true;
}

TEST_F(OpenTest, OpenExternalAsksTheHostWithTheAbsolutePathAndRemembersTheId) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    Item b = add_item(library(), {.file_name = "b.png", .content = "data"});
    ok("items_trash", {{"ids", {b.id}}});
    EXPECT_EQ(ok("item_open_external", {{"id", a.id}}), Json(nullptr));
    // Opening the same item twice gives the host two requests (three in all), while the remembered
    // set still holds a's id once.
    ok("item_open_external", {{"id", a.id}});
    ok("item_open_external", {{"id", b.id}});
    auto opened = h.host.opened();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_TRUE(opened[0].is_absolute());
    EXPECT_EQ(opened[0], std::filesystem::absolute(files_dir(a.id) / "a.png"));
    EXPECT_EQ(opened[2], std::filesystem::absolute(trash_dir(b.id) / "b.png")) << "trashed items open from the trash";
    EXPECT_EQ(remembered(h.state), (std::set<std::string>{a.id, b.id}));
}

TEST_F(OpenTest, FailuresAreNamedAndRememberNothing) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    // An unknown id fails before the host is asked.
    Json e = err("item_open_external", {{"id", "nope"}});
    EXPECT_EQ(e["code"], "invalid_input");
    EXPECT_EQ(e["message"], "アイテムが見つかりません: nope");

    // The file is gone after import, so the command fails before reaching the host, which is why
    // nothing is recorded as opened.
    std::filesystem::remove(files_dir(a.id) / "a.png");
    e = err("item_open_external", {{"id", a.id}});
    EXPECT_EQ(e["code"], "library");
    EXPECT_EQ(e["message"], "ファイルを開けません: No such file or directory (os error 2)");
    EXPECT_TRUE(h.host.opened().empty());

    write_file(files_dir(a.id) / "a.png", "back");
    // The host's own error is passed through with each command's prefix, for both open and reveal.
    h.host.fail_with(AppError::io_errno(13));
    e = err("item_open_external", {{"id", a.id}});
    EXPECT_EQ(e["message"], "ファイルを開けません: Permission denied (os error 13)");
    e = err("item_reveal", {{"id", a.id}});
    EXPECT_EQ(e["message"], "表示できません: Permission denied (os error 13)");
    // Clears the injected failure so the calls below fail only for their own reasons.
    h.host.fail_with(std::nullopt);

    e = err("item_open_with", {{"id", a.id}, {"appPath", (h.dir / "no-such-program").string()}});
    EXPECT_EQ(e["code"], "library");
    EXPECT_EQ(e["message"], "アプリを起動できません: No such file or directory (os error 2)");
    // The item's data file is not a program, so starting it fails with os error 13.
    e = err("item_open_with", {{"id", a.id}, {"appPath", (files_dir(a.id) / "a.png").string()}});
    EXPECT_EQ(e["message"], "アプリを起動できません: Permission denied (os error 13)");
    // None of these failures adds an id, not even the ones where the file existed and only the
    // host refused.
    EXPECT_TRUE(remembered(h.state).empty());
}

TEST_F(OpenTest, RevealShowsTheFileButRemembersNothing) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    // Reveal also goes through the host but is never remembered, so a later refresh ignores it.
    EXPECT_EQ(ok("item_reveal", {{"id", a.id}}), Json(nullptr));
    ASSERT_EQ(h.host.revealed().size(), 1u);
    EXPECT_EQ(h.host.revealed()[0], std::filesystem::absolute(files_dir(a.id) / "a.png"));
    EXPECT_TRUE(remembered(h.state).empty());

    std::filesystem::remove(files_dir(a.id) / "a.png");
    Json e = err("item_reveal", {{"id", a.id}});
    EXPECT_EQ(e["message"], "表示できません: No such file or directory (os error 2)");
}

TEST_F(OpenTest, ProgramGetsExactlyTheAbsolutePathAsItsOneArgument) {
    TempDir tools;
    auto script = tools / "args.sh";
    // Both files are complete once the last one is renamed into place.
    write_file(script,
               "#!/bin/sh\n"
               "printf '%s|' \"$#\" \"$@\" > \"$0.out\"\n"
               "ls /proc/self/fd > \"$0.fds.part\" && mv \"$0.fds.part\" \"$0.fds\"\n");
    ::chmod(script.c_str(), 0755);
    // Spaces, non-ASCII letters and a "-x" that looks like an option must reach the program as one
    // argument: the expected output is "1|" for the count, then the path.
    Item a = add_item(library(), {.file_name = "名前 に 空白 -x.txt", .content = "t"});
    ok("item_open_with", {{"id", a.id}, {"appPath", script.string()}});
    // The .fds file is written last, so once it exists .out is complete too.
    ASSERT_TRUE(wait_for(tools / "args.sh.fds"));
    EXPECT_EQ(read_file(tools / "args.sh.out"),
              "1|" + std::filesystem::absolute(files_dir(a.id) / "名前 に 空白 -x.txt").string() + "|");
    // Only the standard streams (and the descriptor ls itself opens) reach the child.
    std::string fds = read_file(tools / "args.sh.fds");
    // fd 3 is the directory ls opens to list itself; any other descriptor inherited from the test
    // process would add a line.
    EXPECT_EQ(fds, "0\n1\n2\n3\n") << fds;
    EXPECT_EQ(remembered(h.state), std::set<std::string>{a.id});
}

TEST_F(OpenTest, MissingFileStillStartsTheProgramAndIsRemembered) {
    TempDir tools;
    auto script = write_appending_script(tools.path());
    Item a = add_item(library(), {.file_name = "a.txt", .content = "t"});
    std::filesystem::remove(files_dir(a.id) / "a.txt");
    // Unlike item_open_external, item_open_with starts the program even when the stored file is
    // missing; the script's append recreates it.
    EXPECT_EQ(ok("item_open_with", {{"id", a.id}, {"appPath", script.string()}}), Json(nullptr));
    EXPECT_TRUE(wait_for(tools / "append.sh.done"));
    EXPECT_EQ(remembered(h.state), std::set<std::string>{a.id});
}

TEST_F(OpenTest, OutsideEditIsPickedUpOnceByRefreshExternal) {
    TempDir tools;
    auto script = write_appending_script(tools.path());
    Item txt = add_item(library(), {.file_name = "list.txt", .content = "牛乳\n"});
    Item untouched = add_item(library(), {.file_name = "same.txt", .content = "same"});
    // An old recorded time makes sure the edit is seen even within the same second.
    run_sql(library(), "UPDATE items SET modified_at = 1000 WHERE id = ?1", {txt.id});
    // untouched keeps its file's real mtime, so it is opened and remembered but does not count as
    // changed.
    run_sql(library(), "UPDATE items SET modified_at = ?2 WHERE id = ?1",
            {untouched.id, std::to_string(mtime_of(files_dir(untouched.id) / "same.txt"))});

    ok("item_open_with", {{"id", txt.id}, {"appPath", script.string()}});
    ok("item_open_external", {{"id", untouched.id}});
    ASSERT_TRUE(wait_for(tools / "append.sh.done"));

    // Only txt changed, so the answer is 1, and both remembered ids are cleared. The new size is
    // 32 bytes: 7 for "牛乳\n" (two 3-byte characters) plus 25 for the appended line.
    EXPECT_EQ(ok("items_refresh_external"), 1);
    EXPECT_TRUE(remembered(h.state).empty());
    Item now = find_item(library(), txt.id).value();
    const std::string expected = "牛乳\nadded by another program\n";
    EXPECT_EQ(now.size, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(now.modified_at, mtime_of(files_dir(txt.id) / "list.txt"));
    EXPECT_EQ(fts_find(library(), "another program"), std::vector<std::string>{txt.id});

    // Each id is used once: a later change is not seen until the item is opened again.
    write_file(files_dir(txt.id) / "list.txt", "changed again, and longer than before");
    // The set was emptied by the first refresh, so this edit is not seen.
    EXPECT_EQ(ok("items_refresh_external"), 0);
    // Waits for background work so that the absence of an event is final, not just late.
    h.wait_idle();
    EXPECT_TRUE(h.host.events().empty()) << "no thumbnail for a text file";
}

TEST_F(OpenTest, ChangedImageGetsANewThumbnailAnnounced) {
    Item png = add_item(library(), {.file_name = "p.png", .content = "not a png yet"});
    run_sql(library(), "UPDATE items SET modified_at = 1000 WHERE id = ?1", {png.id});
    ok("item_open_external", {{"id", png.id}});
    auto file = files_dir(png.id) / "p.png";
    // Overwrites the file with a real 40x30 PNG whose mtime is well past the recorded 1000.
    ASSERT_EQ(std::system(("convert -size 40x30 xc:red '" + file.string() + "'").c_str()), 0);

    EXPECT_EQ(ok("items_refresh_external"), 1);
    // The thumbnail is made in the background, so the file and its announcement are checked only
    // after idle.
    h.wait_idle();
    EXPECT_TRUE(entry_exists(thumb(png.id)));
    auto events = h.host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "thumbnail:ready");
    EXPECT_EQ(events[0].payload, Json({{"itemId", png.id}}));
}

TEST_F(OpenTest, RefreshWithNothingRememberedAnswersZeroEvenWithoutLibrary) {
    close_library();
    // With nothing remembered, the refresh answers 0 without needing a library.
    EXPECT_EQ(ok("items_refresh_external"), 0);
}

TEST_F(OpenTest, RefreshAfterTheLibraryClosedFailsOnceThenAnswersZero) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    ok("item_open_external", {{"id", a.id}});
    close_library();
    // The remembered id outlives the close. The first refresh fails but still clears it, so the
    // second one finds nothing.
    EXPECT_EQ(err("items_refresh_external")["code"], "no_library_open");
    EXPECT_EQ(ok("items_refresh_external"), 0);
}

}  // namespace
}  // namespace tamsorel::testing
