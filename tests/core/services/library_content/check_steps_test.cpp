// The integrity check that lets go of the library between steps: whatever a command does between
// two of its steps (an import, a rename, a move to the trash) stands, and is judged as it is
// then; and the check stops when the library goes away.

#include "store_fixture.h"

#include "services/library_content/integrity.h"
#include "repository/fts_repository.h"
#include "util/concat.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace tamsorel::store_test {
namespace {
namespace fs = std::filesystem;

class CheckInSteps : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        fill();
    }

    // A fresh library in a folder of its own.
    void start_again(int n) {
        lib.reset();
        root = dir / ("Lib" + std::to_string(n) + ".tamsorel");
        lib = testing::create_test_library(root);
        ASSERT_TRUE(lib);
        fill();
    }

    // 2 500 rows (more than one batch of every pass), whose files are absent except for the
    // two items that the "command" below renames and trashes. One full-text row names no item.
    void fill() {
        ids.clear();
        auto st = with_transaction(lib->db, [&](Connection& c) -> Status {
            for (int i = 0; i < 2500; ++i) {
                char id[32];
                std::snprintf(id, sizeof id, "01item%020d", i);
                Item it = sample_item(id, i == 1200 ? "plan.txt" : "doc.txt");
                TAM_TRY(insert_item(c, it, "hash", i == 1200 ? "plan body" : ""));
                ids.push_back(it.id);
            }
            return {};
        });
        ASSERT_TRUE(st.ok()) << st.error().text();
        write_stored(root / "files" / ids[kRenamed] / "plan.txt", "plan body");
        write_stored(root / "files" / ids[kTrashed] / "doc.txt", "other body");
        run_sql(*lib, "INSERT INTO items_fts (rowid, display_name, file_name, memo, body) "
                  "VALUES (99999, 'stray', 'stray.txt', '', 'stray words')");
    }

    // A stored file with the size and time of its sample row, so the refresh sees nothing to do.
    void write_stored(const fs::path& p, std::string text) {
        text.resize(42, ' ');
        write_file(p, text);
        set_mtime(p, 1700000050);
    }

    // What a command run between two steps of the check does: an import (row, folder and file),
    // a rename (row and full-text row) and a move to the trash (folder, then row).
    void run_commands() {
        Item added = sample_item("01added0000000000000000000", "added.txt");
        insert(added, "fresh words");
        write_stored(root / "files" / added.id / "added.txt", "fresh words");
        run_sql(*lib, "UPDATE items SET display_name = 'renamed', file_name = 'renamed.txt' WHERE id = '" + ids[kRenamed] + "'");
        fs::rename(root / "files" / ids[kRenamed] / "plan.txt", root / "files" / ids[kRenamed] / "renamed.txt");
        auto st = with_connection(lib->db, [&](Connection& c) {
            return update_fts_row(c, ids[kRenamed], "renamed", "renamed.txt", "", "plan body");
        });
        ASSERT_TRUE(st.ok()) << st.error().text();
        fs::rename(root / "files" / ids[kTrashed], root / "trash" / ids[kTrashed]);
        run_sql(*lib, "UPDATE items SET trashed_at = 1700000200 WHERE id = '" + ids[kTrashed] + "'");
    }

    std::vector<std::string> fts_find(std::string_view phrase) {
        std::vector<std::string> found;
        auto r = with_connection(lib->db, [&](Connection& c) {
            return c.query_all<std::string>(
                "SELECT item_id FROM items_fts_map WHERE rowid IN "
                "(SELECT rowid FROM items_fts WHERE items_fts MATCH ?1)",
                [](const Row& row) { return row.text(0); }, concat("\"", phrase, "\""));
        });
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : found;
    }

    static constexpr int kRenamed = 1200;
    static constexpr int kTrashed = 2300;
    std::vector<std::string> ids;
};

// The commands run before every step in turn, from the first to one past the last, so each pass
// meets them between its reading and its writing at least once.
TEST_F(CheckInSteps, ACommandBetweenAnyTwoStepsStands) {
    int total_steps = 0;
    {
        const LibraryStep count = [&](const std::function<void(Library&)>& step) {
            ++total_steps;
            step(*lib);
            return true;
        };
        ASSERT_TRUE(check_integrity_in_steps(count).ok());
    }
    ASSERT_GT(total_steps, 10);
    for (int at = 1; at <= total_steps + 1; ++at) {
        SCOPED_TRACE("commands before step " + std::to_string(at));
        start_again(at);
        int steps = 0;
        const LibraryStep locked = [&](const std::function<void(Library&)>& step) {
            if (++steps == at) run_commands();
            step(*lib);
            return true;
        };
        auto checked = check_integrity_in_steps(locked);
        ASSERT_TRUE(checked.ok()) << checked.error().text();
        if (steps < at) run_commands();  // after the last step
        ASSERT_TRUE(*checked);
        const CheckReport& report = (*checked)->report;

        EXPECT_TRUE(report.orphan_dirs.empty()) << report.orphan_dirs.front();
        for (const MissingItem& m : report.missing) {
            ASSERT_NE(m.id, "01added0000000000000000000");
            ASSERT_NE(m.id, ids[kRenamed]);
            ASSERT_NE(m.id, ids[kTrashed]);
        }
        EXPECT_GE(report.missing.size(), 2497u);
        EXPECT_EQ(report.refreshed, 0u);
        // The trashed item's folder stays where the command put it.
        EXPECT_TRUE(fs::is_directory(root / "trash" / ids[kTrashed]));
        EXPECT_FALSE(fs::exists(root / "files" / ids[kTrashed]));
        // One full-text row per item, as the rows are now.
        EXPECT_EQ(fts_find("renamed"), std::vector<std::string>{ids[kRenamed]});
        EXPECT_EQ(fts_find("plan.txt"), std::vector<std::string>{});
        EXPECT_EQ(fts_find("fresh words"), std::vector<std::string>{"01added0000000000000000000"});
        EXPECT_EQ(fts_find("stray words"), std::vector<std::string>{});
        EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts_map"), 2501);
        EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts WHERE rowid > 0"), 2501);
    }
}

// An item the scan found missing and a command changed before the check read it again is judged
// by its row as it is when it is read again: its file is looked at again, with no lock held,
// and looked at anew if the row changed once more after that look.
TEST_F(CheckInSteps, AnItemChangedAfterTheScanIsJudgedAsItIsNow) {
    struct Change {
        std::string display_name;  // empty: the item is deleted
        bool file_there = false;   // its stored file under the new name
    };
    struct Case {
        const char* what;
        Change before_reread;                 // as the second look begins
        std::optional<Change> after_its_look;  // after the first step of that look
        bool missing;
    };
    const Case cases[] = {
        {"renamed, its file there", {"found", true}, {}, false},
        {"renamed, no file under the new name", {"lost", false}, {}, true},
        {"deleted", {"", false}, {}, false},
        {"renamed with its file, then to a name without one", {"found", true}, Change{"lost again", false}, true},
        {"renamed without a file, then to a name with one", {"lost", false}, Change{"found again", true}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_again(100 + n++);
        const std::string id = ids[3];
        const auto change = [&](const Change& to) {
            if (to.display_name.empty()) {
                run_sql(*lib, "DELETE FROM items WHERE id = '" + id + "'");
                return;
            }
            run_sql(*lib, "UPDATE items SET display_name = '" + to.display_name + "', file_name = '" + to.display_name +
                              ".txt' WHERE id = '" + id + "'");
            if (to.file_there) write_stored(root / "files" / id / (to.display_name + ".txt"), "words");
        };
        bool rereading = false;
        int steps_rereading = 0;
        const CheckPassStarted on_pass = [&](const char* pass) {
            rereading = std::string_view(pass) == "still missing";
            if (rereading) change(c.before_reread);
        };
        const LibraryStep locked = [&](const std::function<void(Library&)>& step) {
            if (rereading && ++steps_rereading == 2 && c.after_its_look) change(*c.after_its_look);
            step(*lib);
            return true;
        };
        auto checked = check_integrity_in_steps(locked, on_pass);
        ASSERT_TRUE(checked.ok()) << checked.error().text();
        ASSERT_TRUE(*checked);
        const auto& missing = (*checked)->report.missing;
        const auto found = std::find_if(missing.begin(), missing.end(), [&](const MissingItem& m) { return m.id == id; });
        ASSERT_EQ(found != missing.end(), c.missing);
        const Change& now = c.after_its_look ? *c.after_its_look : c.before_reread;
        if (c.missing) {
            EXPECT_EQ(found->display_name, now.display_name);
        }
        // The scan's order stands: the items before and after it are still reported around it.
        EXPECT_EQ(missing.front().id, ids[0]);
        EXPECT_EQ(missing.back().id, ids[2499]);
    }
}

// While the check rewrites entries the index does not merge inside the writes (the check's
// merge steps do that work); afterwards it does again, and when the check was cut short in the
// middle of its writes, it does again once the library is opened.
TEST_F(CheckInSteps, TheIndexMergesOnItsOwnAgainAfterTheWrites) {
    const auto automerge = [&](Library& library) {
        return count_rows(library, "SELECT COALESCE((SELECT v FROM items_fts_config WHERE k = 'automerge'), 4)");
    };
    for (const bool cut_short : {false, true}) {
        SCOPED_TRACE(cut_short ? "library gone during the writes" : "whole check");
        start_again(cut_short ? 1 : 0);
        run_sql(*lib, "UPDATE items_fts_digests SET digest = digest + 1");  // every entry differs
        int held_steps = 0;
        const LibraryStep locked = [&](const std::function<void(Library&)>& step) {
            if (cut_short && held_steps > 0) return false;
            step(*lib);
            if (automerge(*lib) == 0) ++held_steps;
            return true;
        };
        auto checked = check_integrity_in_steps(locked);
        ASSERT_TRUE(checked.ok()) << checked.error().text();
        EXPECT_GT(held_steps, 0);
        if (!cut_short) {
            ASSERT_TRUE(*checked);
            EXPECT_EQ((*checked)->report.fts_rebuilt, 2500u);
            EXPECT_EQ(automerge(*lib), 4);
            continue;
        }
        EXPECT_FALSE(*checked);
        EXPECT_EQ(automerge(*lib), 0);
        lib.reset();
        auto reopened = open_library(root);
        ASSERT_TRUE(reopened.ok()) << reopened.error().text();
        EXPECT_EQ(automerge(**reopened), 4);
    }
}

// The merge steps after a step of writes go on until the index has no merge work left, so the
// next writes never begin beside a merge left half done (whose rows they would delete under it)
// or a pile of unmerged segments. The index is first left with far more merge work than one
// step of merging can do: fourteen segments of long entries, written with its own merging held.
TEST_F(CheckInSteps, EveryStepOfWritesBeginsWithTheIndexMerged) {
    auto held = with_connection(lib->db, [](Connection& c) { return hold_fts_automerge(c); });
    ASSERT_TRUE(held.ok()) << held.error().text();
    uint32_t seed = 1;
    for (int segment = 0; segment < 14; ++segment) {
        auto st = with_transaction(lib->db, [&](Connection& c) -> Status {
            for (int i = segment * 70; i < segment * 70 + 70; ++i) {
                std::string body;
                while (body.size() < 2000) {
                    seed = seed * 1664525u + 1013904223u;
                    body += static_cast<char>('a' + (seed >> 24) % 26);
                    if ((seed >> 8) % 7 == 0) body += ' ';
                }
                TAM_TRY(update_fts_row(c, ids[i], "long", "long.txt", "", body));
            }
            return {};
        });
        ASSERT_TRUE(st.ok()) << st.error().text();
    }
    run_sql(*lib, "UPDATE items_fts_digests SET digest = digest + 1");  // every entry differs

    // Whether a merge would find work, the index left as it was.
    const auto has_merge_work = [&] {
        auto more = with_connection(lib->db, [](Connection& c) -> Result<bool> {
            TAM_TRY(c.execute("SAVEPOINT probe"));
            auto found = merge_fts_segments(c, 1);
            TAM_TRY(c.execute("ROLLBACK TO probe"));
            TAM_TRY(c.execute("RELEASE probe"));
            return found;
        });
        EXPECT_TRUE(more.ok()) << more.error().text();
        return more.ok() && *more;
    };
    ASSERT_TRUE(has_merge_work());

    std::string pass;
    bool merged_once = false;
    int writes_after_merging = 0;
    int unmerged = 0;
    const CheckPassStarted on_pass = [&](const char* name) {
        pass = name;
        if (pass == "full-text merge") merged_once = true;
    };
    const LibraryStep locked = [&](const std::function<void(Library&)>& step) {
        if (pass == "full-text write" && merged_once) {
            ++writes_after_merging;
            if (has_merge_work()) ++unmerged;
        }
        step(*lib);
        return true;
    };
    auto checked = check_integrity_in_steps(locked, on_pass);
    ASSERT_TRUE(checked.ok()) << checked.error().text();
    ASSERT_TRUE(*checked);
    EXPECT_EQ((*checked)->report.fts_rebuilt, 2500u);
    EXPECT_GT(writes_after_merging, 10);
    EXPECT_EQ(unmerged, 0);
}

TEST_F(CheckInSteps, StopsWhenTheLibraryGoesAway) {
    for (int last : {0, 1, 5, 20}) {
        int steps = 0;
        const LibraryStep locked = [&](const std::function<void(Library&)>& step) {
            if (++steps > last) return false;
            step(*lib);
            return true;
        };
        auto checked = check_integrity_in_steps(locked);
        ASSERT_TRUE(checked.ok()) << checked.error().text();
        EXPECT_FALSE(*checked) << "stopped after " << last << " steps";
    }
}

}  // namespace
}  // namespace tamsorel::store_test
