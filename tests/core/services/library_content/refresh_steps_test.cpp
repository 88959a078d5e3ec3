// The refresh that lets go of the library between steps: it covers every batch of rows, leaves
// an item that a command changed meanwhile as that command wrote it, and stops when the library
// goes away.

#include "store_fixture.h"

#include "services/library_content/refresh.h"
#include "util/blake3_hash.h"

#include <gtest/gtest.h>

namespace tamsorel::store_test {
namespace {

class RefreshInSteps : public LibraryTest {
protected:
    // 2 500 rows (more than one batch) whose files are absent, except three that changed on
    // disk: the first row, one in the middle of the first batch and one in the second batch.
    void SetUp() override {
        LibraryTest::SetUp();
        auto st = with_transaction(lib->db, [&](Connection& c) -> Status {
            for (int i = 0; i < 2500; ++i) {
                char id[32];
                std::snprintf(id, sizeof id, "01item%020d", i);
                const bool note = i == 2100;
                Item it = sample_item(id, note ? "late.md" : "doc.txt", note ? ItemKind::Note : ItemKind::Document);
                TAM_TRY(insert_item(c, it, "old-hash", ""));
                ids.push_back(it.id);
            }
            return {};
        });
        ASSERT_TRUE(st.ok()) << st.error().text();
        for (int i : {0, 1000, 2100}) {
            const auto folder = root / "files" / ids[static_cast<std::size_t>(i)];
            std::filesystem::create_directories(folder);
            write_file(folder / (i == 2100 ? "late.md" : "doc.txt"), "new content " + std::to_string(i));
        }
    }

    std::optional<Item> item(int i) {
        auto r = with_connection(lib->db, [&](Connection& c) { return get_item(c, ids[static_cast<std::size_t>(i)]); });
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : std::nullopt;
    }

    std::vector<std::string> ids;
};

TEST_F(RefreshInSteps, CoversEveryBatchAndKeepsAConcurrentEdit) {
    int steps = 0;
    const LibraryStep locked = [&](const std::function<void(Library&)>& step) {
        // After the first batch was read and before anything is written, a command renames
        // the middle item.
        if (++steps == 2) run_sql(*lib, "UPDATE items SET display_name = 'renamed' WHERE id = '" + ids[1000] + "'");
        step(*lib);
        return true;
    };
    auto result = refresh_changed_items_in_steps(locked);
    ASSERT_TRUE(result.ok()) << result.error().text();
    ASSERT_TRUE(*result);
    std::vector<std::string> changed;
    for (const Item& it : **result) changed.push_back(it.id);
    EXPECT_EQ(changed, (std::vector<std::string>{ids[0], ids[2100]}));

    const std::string first_text = "new content 0";
    EXPECT_EQ(item(0)->size, static_cast<int64_t>(first_text.size()));
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items WHERE content_hash = '" + blake3_hex(first_text) + "'"), 1);
    EXPECT_EQ(item(2100)->excerpt, std::optional<std::string>("new content 2100"));
    // The renamed item keeps the command's write and its old content facts.
    EXPECT_EQ(item(1000)->display_name, "renamed");
    EXPECT_EQ(item(1000)->size, 42);
    // Reading 2 500 rows took more than one step.
    EXPECT_GT(steps, 3);
}

TEST_F(RefreshInSteps, StopsWhenTheLibraryGoesAway) {
    int steps = 0;
    const LibraryStep locked = [&](const std::function<void(Library&)>& step) {
        if (++steps > 1) return false;  // closed after the first batch was read
        step(*lib);
        return true;
    };
    auto result = refresh_changed_items_in_steps(locked);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_FALSE(*result);
    EXPECT_EQ(item(0)->size, 42);
}

}  // namespace
}  // namespace tamsorel::store_test
