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
