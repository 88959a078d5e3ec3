// Trash, restore and permanent delete through the dispatcher, checked on disk and in the rows.

#include "open_library_test.h"

#include "app/logging.h"
#include "repository/wal_checkpoints.h"
#include "util/fault_injection.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

namespace tamsorel::testing {
namespace {

class TrashTest : public OpenLibraryTest {
protected:
    // After a permanent delete that failed: both items and their files where they were (one in
    // the trash, one live, the live one's thumbnail kept), and nothing set aside left behind.
    void expect_nothing_deleted(const Item& trashed, const Item& live) {
        EXPECT_TRUE(find_item(library(), trashed.id).has_value());
        EXPECT_TRUE(find_item(library(), live.id).has_value());
        EXPECT_TRUE(entry_exists(trash_dir(trashed.id) / trashed.file_name));
        EXPECT_TRUE(entry_exists(files_dir(live.id) / live.file_name));
        EXPECT_TRUE(entry_exists(thumb(live.id)));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "files"), {}), 1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "trash"), {}), 1);
    }
};

TEST_F(TrashTest, TrashRestoreTrashDeleteMovesFoldersAndKeepsThumbnailUntilDelete) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "png bytes"});
    Item b = add_item(library(), {.file_name = "b.txt", .content = "hello world"});
    write_file(thumb(a.id), "webp");

    EXPECT_EQ(ok("items_trash", {{"ids", {a.id, b.id}}}), Json(nullptr));
    for (const Item& it : {a, b}) {
        EXPECT_FALSE(entry_exists(files_dir(it.id)));
        EXPECT_EQ(read_file(trash_dir(it.id) / it.file_name), it.id == a.id ? "png bytes" : "hello world");
        EXPECT_TRUE(find_item(library(), it.id).value().trashed_at.has_value());
    }
    EXPECT_TRUE(entry_exists(thumb(a.id))) << "a trashed item keeps its thumbnail";
    // The full-text row stays while the item is in the trash.
    EXPECT_EQ(fts_find(library(), "hello world"), std::vector<std::string>{b.id});

    EXPECT_EQ(ok("items_restore", {{"ids", {a.id}}}), Json(nullptr));
    EXPECT_FALSE(find_item(library(), a.id).value().trashed_at.has_value());
    EXPECT_TRUE(entry_exists(files_dir(a.id) / "a.png"));
    EXPECT_FALSE(entry_exists(trash_dir(a.id)));

    ok("items_trash", {{"ids", {a.id}}});
    EXPECT_TRUE(entry_exists(trash_dir(a.id) / "a.png"));

    EXPECT_EQ(ok("items_delete_permanently", {{"ids", {a.id, b.id}}}), Json(nullptr));
    for (const Item& it : {a, b}) {
        EXPECT_FALSE(find_item(library(), it.id).has_value());
        EXPECT_FALSE(entry_exists(files_dir(it.id)));
        EXPECT_FALSE(entry_exists(trash_dir(it.id)));
    }
    EXPECT_FALSE(entry_exists(thumb(a.id)));
    EXPECT_TRUE(fts_find(library(), "hello world").empty());
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items_fts_map"), 0);
}

TEST_F(TrashTest, TrashingTwiceWritesNewTimeAndMovesNothing) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    ok("items_trash", {{"ids", {a.id}}});
    run_sql(library(), "UPDATE items SET trashed_at = 5 WHERE id = ?1", {a.id});
    ok("items_trash", {{"ids", {a.id}}});
    EXPECT_GT(*find_item(library(), a.id).value().trashed_at, 5);
    EXPECT_TRUE(entry_exists(trash_dir(a.id) / "a.png"));
    // Restoring a live item writes NULL again and moves nothing.
    ok("items_restore", {{"ids", {a.id}}});
    ok("items_restore", {{"ids", {a.id}}});
    EXPECT_TRUE(entry_exists(files_dir(a.id) / "a.png"));
}

TEST_F(TrashTest, ALongLogTheDeleteLeavesIsCopiedBackAfterIt) {
    // The delete's commit leaves a long log as it is; the log is copied back after the command,
    // so the next commit starts it again. Here the log is long before the delete (its commits
    // held back, as long work leaves it between steps), so the delete's commit is a long one.
    Item a = add_item(library(), {.file_name = "a.txt", .content = "gone"});
    ok("items_trash", {{"ids", {a.id}}});
    auto held_commit = [&](int pages) {
        const CheckpointsHeldBack held(library().db);
        run_sql(library(), "CREATE TABLE IF NOT EXISTS filler (bytes BLOB)");
        run_sql(library(), "INSERT INTO filler (bytes) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                           " WHERE i < " + std::to_string(pages) + ") SELECT randomblob(3900) FROM n");
        return held.frames();
    };
    ASSERT_GE(held_commit(kCheckpointFrames + 100), kCheckpointFrames);

    EXPECT_EQ(ok("items_delete_permanently", {{"ids", {a.id}}}), Json(nullptr));
    h.wait_idle();
    EXPECT_FALSE(find_item(library(), a.id).has_value());
    EXPECT_FALSE(entry_exists(trash_dir(a.id)));
    EXPECT_LT(held_commit(10), 100);
}

TEST_F(TrashTest, UnknownIdsAndEmptyListsAreSkipped) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    for (const char* name : {"items_trash", "items_restore", "items_delete_permanently"}) {
        EXPECT_EQ(ok(name, {{"ids", Json::array()}}), Json(nullptr)) << name;
        EXPECT_EQ(ok(name, {{"ids", {"01unknown", "../files"}}}), Json(nullptr)) << name;
    }
    EXPECT_TRUE(find_item(library(), a.id).has_value());
    EXPECT_TRUE(entry_exists(files_dir(a.id) / "a.png"));
    EXPECT_TRUE(entry_exists(root / "files"));
}

TEST_F(TrashTest, ItemWithoutFolderCanStillBeTrashedAndRestored) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    std::filesystem::remove_all(files_dir(a.id));
    ok("items_trash", {{"ids", {a.id}}});
    EXPECT_TRUE(find_item(library(), a.id).value().trashed_at.has_value());
    EXPECT_FALSE(entry_exists(trash_dir(a.id)));
    ok("items_restore", {{"ids", {a.id}}});
    EXPECT_FALSE(find_item(library(), a.id).value().trashed_at.has_value());
}

// Sends the log to a file for the test's duration, then back to standard output.
class LogCapture {
public:
    LogCapture() { log::init({false, dir_ / "test.log"}); }
    ~LogCapture() { log::init({}); }
    std::string text() const { return read_file(dir_ / "test.log"); }

private:
    TempDir dir_;
};

// The ids that items_query lists for a filter.
std::vector<std::string> listed(CommandHarness& h, const Json& filter) {
    std::vector<std::string> ids;
    Json args = Json::object();
    args["filter"] = filter;
    const Json page = h.ok("items_query", args.dump());
    for (const auto& v : page["items"]) ids.push_back(v["id"]);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST_F(TrashTest, AFolderThatCannotBeMovedFailsTheCommandAndChangesNoRow) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    Item b = add_item(library(), {.file_name = "b.png", .content = "data"});
    const std::vector<std::string> both = [&] {
        std::vector<std::string> v{a.id, b.id};
        std::sort(v.begin(), v.end());
        return v;
    }();
    LogCapture log;
    // A real failure: a non-empty folder already under b's id in the trash. a was moved first and
    // is put back.
    write_file(trash_dir(b.id) / "other", "x");
    Json e = err("items_trash", {{"ids", {a.id, b.id}}});
    EXPECT_EQ(e["code"], "io");
    EXPECT_EQ(e["message"], AppError::io_errno(ENOTEMPTY).message());
    EXPECT_EQ(listed(h, Json::object()), both) << "both still live in queries";
    EXPECT_TRUE(listed(h, {{"inTrash", true}}).empty());
    EXPECT_TRUE(entry_exists(files_dir(a.id) / "a.png"));
    EXPECT_TRUE(entry_exists(files_dir(b.id) / "b.png"));
    EXPECT_NE(log.text().find("[tamsorel_lib::services::item_service][WARN] ゴミ箱への実体移動に失敗 (" + b.id +
                              "): Directory not empty (os error 39)"),
              std::string::npos)
        << log.text();
    std::filesystem::remove_all(trash_dir(b.id));

    // A folder that cannot be moved (read-only, busy, ...) in each direction and for a delete.
    {
        ScopedFault read_only(FaultPoint::ItemMove, EROFS);
        EXPECT_EQ(err("items_trash", {{"ids", {a.id}}})["message"], AppError::io_errno(EROFS).message());
        EXPECT_FALSE(find_item(library(), a.id).value().trashed_at.has_value());
        EXPECT_TRUE(entry_exists(files_dir(a.id) / "a.png"));
    }
    ok("items_trash", {{"ids", {a.id}}});
    {
        ScopedFault read_only(FaultPoint::ItemMove, EROFS);
        EXPECT_EQ(err("items_restore", {{"ids", {a.id}}})["code"], "io");
        EXPECT_TRUE(find_item(library(), a.id).value().trashed_at.has_value());
        EXPECT_TRUE(entry_exists(trash_dir(a.id) / "a.png"));
    }
    write_file(thumb(b.id), "webp");
    {
        ScopedFault read_only(FaultPoint::ItemRemove, EROFS);
        EXPECT_EQ(err("items_delete_permanently", {{"ids", {b.id, a.id}}})["code"], "io");
        // Nothing of the failed attempts is left in the store folders either.
        expect_nothing_deleted(a, b);
    }
    ok("items_delete_permanently", {{"ids", {a.id, b.id}}});
    EXPECT_TRUE(std::filesystem::is_empty(root / "files"));
    EXPECT_TRUE(std::filesystem::is_empty(root / "trash"));
    EXPECT_FALSE(entry_exists(thumb(b.id)));
}

// A folder that the delete could not remove whole (a folder mounted inside it, one this process
// may not empty): found before anything is removed, so the command fails with both items, their
// files and their rows as they were, instead of replying ok with a folder half gone and set aside.
TEST_F(TrashTest, AFolderThatCannotBeRemovedFailsTheDeleteWithNothingGone) {
    Item trashed = add_item(library(), {.file_name = "a.png", .content = "data a"});
    Item live = add_item(library(), {.file_name = "b.txt", .content = "data b"});
    write_file(files_dir(trashed.id) / "beside.txt", "a second file in the folder");
    ok("items_trash", {{"ids", {trashed.id}}});
    write_file(thumb(live.id), "webp");
    {
        ScopedFault busy(FaultPoint::ItemRemoveCheck, EBUSY);
        const Json e = err("items_delete_permanently", {{"ids", {live.id, trashed.id}}});
        EXPECT_EQ(e["code"], "io");
        EXPECT_EQ(e["message"], AppError::io_errno(EBUSY).message());
    }
    expect_nothing_deleted(trashed, live);
    EXPECT_EQ(read_file(trash_dir(trashed.id) / "beside.txt"), "a second file in the folder");
    EXPECT_EQ(fts_find(library(), "data b"), std::vector<std::string>{live.id});
    EXPECT_EQ(ok("library_check")["orphanDirs"], Json::array());

    // The real walk finds nothing in the way of a plain folder, with a folder inside it.
    write_file(files_dir(live.id) / "sub" / "deeper.txt", "x");
    EXPECT_EQ(ok("items_delete_permanently", {{"ids", {live.id, trashed.id}}}), Json(nullptr));
    EXPECT_TRUE(std::filesystem::is_empty(root / "files"));
    EXPECT_TRUE(std::filesystem::is_empty(root / "trash"));
}

// The database refuses the change after the folders have moved (a trigger stands in for a full
// disk or a broken file): every folder goes back where its row says it is.
TEST_F(TrashTest, AFailedDatabaseWritePutsEveryFolderBack) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    Item b = add_item(library(), {.file_name = "b.png", .content = "data"});
    auto refuse = [&](const std::string& when) {
        run_sql(library(), "CREATE TRIGGER refuse " + when + " ON items BEGIN SELECT RAISE(ABORT, 'refused'); END");
    };

    refuse("BEFORE UPDATE OF trashed_at");
    EXPECT_EQ(err("items_trash", {{"ids", {a.id, b.id}}})["code"], "db");
    for (const Item& it : {a, b}) {
        EXPECT_FALSE(find_item(library(), it.id).value().trashed_at.has_value());
        EXPECT_TRUE(entry_exists(files_dir(it.id) / it.file_name));
        EXPECT_FALSE(entry_exists(trash_dir(it.id)));
    }
    run_sql(library(), "DROP TRIGGER refuse");
    ok("items_trash", {{"ids", {a.id}}});

    refuse("BEFORE UPDATE OF trashed_at");
    EXPECT_EQ(err("items_restore", {{"ids", {a.id}}})["code"], "db");
    EXPECT_TRUE(find_item(library(), a.id).value().trashed_at.has_value());
    EXPECT_TRUE(entry_exists(trash_dir(a.id) / "a.png"));
    EXPECT_FALSE(entry_exists(files_dir(a.id)));
    run_sql(library(), "DROP TRIGGER refuse");

    write_file(thumb(b.id), "webp");
    refuse("BEFORE DELETE");
    EXPECT_EQ(err("items_delete_permanently", {{"ids", {a.id, b.id}}})["code"], "db");
    expect_nothing_deleted(a, b);
    run_sql(library(), "DROP TRIGGER refuse");
    ok("items_delete_permanently", {{"ids", {a.id, b.id}}});
    EXPECT_FALSE(find_item(library(), a.id).has_value());
    EXPECT_TRUE(std::filesystem::is_empty(root / "files"));
}

// A long list, with the area it leaves holding fewer entries than the list (read once) or more
// (asked item by item): every folder there moves, a link in a folder's place as the link, items
// without a folder and unknown ids are passed over, and an unknown id's folder stays where it is.
TEST_F(TrashTest, LongListsMoveTheFoldersThereWhetherTheAreaIsReadOrAsked) {
    int other_rows = 0;
    for (const int others : {0, 120}) {  // other live items' folders in "files"
        SCOPED_TRACE(std::to_string(others) + " other folders");
        other_rows += others;
        for (int i = 0; i < others; ++i) add_item(library(), {.file_name = "o.txt", .content = "other"});
        std::vector<Item> items;
        for (int i = 0; i < 80; ++i) {
            ItemSpec spec{.file_name = "f.txt"};
            if (i % 2 == 0) spec.content = "kept " + std::to_string(i);
            items.push_back(add_item(library(), spec));
        }
        TempDir outside;
        write_file(outside / "keep", "keep");
        std::filesystem::create_directory_symlink(outside.path(), files_dir(items[1].id));
        const std::string orphan = "01orphan" + std::to_string(others);
        write_file(files_dir(orphan) / "x", "not an item's");
        std::vector<std::string> ids{orphan, "../files"};
        for (const Item& it : items) ids.push_back(it.id);
        ids.push_back(items[0].id);

        // The first `in_trash` items are in the trash, the others live.
        auto expect_where = [&](std::size_t in_trash) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                const Item& it = items[i];
                const bool trashed = i < in_trash;
                EXPECT_EQ(find_item(library(), it.id)->trashed_at.has_value(), trashed) << i;
                const auto here = trashed ? trash_dir(it.id) : files_dir(it.id);
                const auto there = trashed ? files_dir(it.id) : trash_dir(it.id);
                EXPECT_FALSE(entry_exists(there)) << i;
                if (i == 1) {
                    EXPECT_TRUE(std::filesystem::is_symlink(here));
                } else if (i % 2 == 0) {
                    EXPECT_EQ(read_file(here / "f.txt"), "kept " + std::to_string(i));
                } else {
                    EXPECT_FALSE(entry_exists(here)) << i;
                }
            }
            EXPECT_EQ(read_file(files_dir(orphan) / "x"), "not an item's");
        };
        {
            ScopedFault read_only(FaultPoint::ItemMove, EROFS);
            EXPECT_EQ(err("items_trash", {{"ids", ids}})["code"], "io");
            expect_where(0);
        }
        {
            // Not "gone since it was read": the folder is still there, so the move fails.
            ScopedFault vanished(FaultPoint::ItemMove, ENOENT);
            EXPECT_EQ(err("items_trash", {{"ids", ids}})["code"], "io");
            expect_where(0);
        }
        const std::vector<std::string> first_half(ids.begin(), ids.begin() + 42);
        ok("items_trash", {{"ids", first_half}});
        expect_where(40);
        ok("items_trash", {{"ids", ids}});  // half of them in the trash already
        expect_where(items.size());
        ok("items_restore", {{"ids", ids}});
        expect_where(0);

        ok("items_trash", {{"ids", first_half}});
        // A refused delete puts every folder back, the one of the id given twice too.
        run_sql(library(), "CREATE TRIGGER refuse BEFORE DELETE ON items BEGIN SELECT RAISE(ABORT, 'refused'); END");
        EXPECT_EQ(err("items_delete_permanently", {{"ids", ids}})["code"], "db");
        run_sql(library(), "DROP TRIGGER refuse");
        expect_where(40);
        ok("items_delete_permanently", {{"ids", ids}});
        for (const Item& it : items) {
            EXPECT_FALSE(find_item(library(), it.id).has_value());
            EXPECT_FALSE(entry_exists(files_dir(it.id)));
            EXPECT_FALSE(entry_exists(trash_dir(it.id)));
        }
        EXPECT_EQ(read_file(outside / "keep"), "keep") << "the link went, not what it pointed to";
        EXPECT_EQ(read_file(files_dir(orphan) / "x"), "not an item's");
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items"), other_rows);
    }
}

TEST_F(TrashTest, MissingFolderIsPassedOverWithoutWarning) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    std::filesystem::remove_all(files_dir(a.id));
    LogCapture log;
    ok("items_trash", {{"ids", {a.id}}});
    EXPECT_TRUE(find_item(library(), a.id).value().trashed_at.has_value());
    EXPECT_EQ(log.text(), "");
}

TEST_F(TrashTest, DeleteRemovesTagsAndLinksBothWays) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    Item b = add_item(library(), {.file_name = "b.png", .content = "data"});
    Item c = add_item(library(), {.file_name = "c.png", .content = "data"});
    run_sql(library(), "INSERT INTO tags (id, name, created_at) VALUES ('t1', 'タグ', 0)");
    run_sql(library(), "INSERT INTO item_tags (item_id, tag_id) VALUES (?1, 't1')", {a.id});
    ok("item_link_add", {{"from", a.id}, {"to", b.id}});
    ok("item_link_add", {{"from", c.id}, {"to", a.id}});

    ok("items_delete_permanently", {{"ids", {a.id}}});
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags"), 0);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_links"), 0);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tags"), 1);
    Json links = ok("item_links", {{"id", c.id}});
    EXPECT_TRUE(links["links"].empty());
    EXPECT_TRUE(find_item(library(), b.id).has_value());
}

TEST_F(TrashTest, DeleteDoesNotFollowLinksInsideTheItemFolder) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    TempDir outside;
    write_file(outside / "keep.txt", "keep");
    std::filesystem::create_directory_symlink(outside.path(), files_dir(a.id) / "link");
    ok("items_delete_permanently", {{"ids", {a.id}}});
    EXPECT_FALSE(entry_exists(files_dir(a.id)));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

TEST_F(TrashTest, EveryItemCommandNeedsAnOpenLibrary) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    close_library();
    const std::vector<std::pair<std::string, Json>> calls = {
        {"items_trash", {{"ids", {a.id}}}},
        {"items_restore", {{"ids", {a.id}}}},
        {"items_delete_permanently", {{"ids", {a.id}}}},
        {"items_export", {{"ids", {a.id}}, {"destDir", h.dir.path().string()}}},
        {"item_rename", {{"id", a.id}, {"name", "x"}}},
        {"item_set_location", {{"id", a.id}, {"latitude", 1.0}, {"longitude", 2.0}}},
        {"items_set_location", {{"itemIds", {a.id}}}},
        {"item_exif", {{"id", a.id}}},
        {"item_links", {{"id", a.id}}},
        {"item_link_add", {{"from", a.id}, {"to", "x"}}},
        {"item_link_remove", {{"from", a.id}, {"to", "x"}}},
        {"items_link_add", {{"fromIds", {a.id}}, {"to", "x"}}},
        {"item_open_external", {{"id", a.id}}},
        {"item_open_with", {{"id", a.id}, {"appPath", "/bin/true"}}},
        {"item_reveal", {{"id", a.id}}},
        {"note_create", {{"title", "x"}}},
        {"note_read", {{"id", a.id}}},
        {"note_write", {{"id", a.id}, {"content", "x"}}},
    };
    for (const auto& [name, args] : calls) {
        Json e = err(name, args);
        EXPECT_EQ(e["code"], "no_library_open") << name;
        EXPECT_EQ(e["message"], "ライブラリが開かれていません") << name;
    }
    EXPECT_TRUE(h.state.opened_externally.empty());
}

}  // namespace
}  // namespace tamsorel::testing
