// A library made before the kept indexes gets them after its open, one at a time, with the window
// told how far it got, and the commands answered in between.

#include "command_harness.h"
#include "library_builder.h"

#include "repository/kept_indexes.h"
#include "services/library_content/kept_index_build.h"
#include "util/fault_injection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

// Dropped as a library made before them lacks them.
const std::vector<std::string> kDropped = {"items_by_name", "items_by_modified", "trashed_items_by_created"};

struct OldLibrary {
    CommandHarness h;
    fs::path lib;
    OldLibrary() : lib(h.dir / "Old.tamsorel") {
        h.ok("library_create", path_args(lib));
        for (int i = 0; i < 5; ++i) add_item(h.library(), {.file_name = "n" + std::to_string(i) + ".txt", .content = "x" + std::to_string(i)});
        for (const std::string& name : kDropped) run_sql(h.library(), "DROP INDEX " + name);
        h.ok("library_close");
    }
    std::vector<std::string> missing() {
        auto r = with_connection(h.library().db, [](Connection& c) { return missing_kept_indexes(c); });
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.value() : std::vector<std::string>{};
    }
    std::vector<Json> preparing() { return events_named(h.host, kLibraryPreparingEvent); }
};

Json progress(const fs::path& lib, size_t done, size_t total, bool finished) {
    return Json{{"path", lib.string()}, {"done", done}, {"total", total}, {"finished", finished}};
}

// Holds the work after its first index until released (on the pool thread, no lock held).
class HeldAfterFirstIndex {
public:
    HeldAfterFirstIndex()
        : released_(release_.get_future().share()), hook_(HookPoint::KeptIndexMade, [this] {
              if (made_++ == 0) {
                  reached_.set_value();
                  released_.wait();
              }
          }) {}
    void wait_until_held() { reached_.get_future().wait(); }
    void release() { release_.set_value(); }

private:
    std::promise<void> reached_, release_;
    std::shared_future<void> released_;
    std::atomic<int> made_{0};
    ScopedHook hook_;
};

TEST(PreparingLibrary, TheOpenMakesWhatIsMissingAndSaysHowFarItGot) {
    OldLibrary o;
    o.h.ok("library_open", path_args(o.lib));
    o.h.wait_idle();
    EXPECT_EQ(o.preparing(), (std::vector<Json>{progress(o.lib, 0, 3, false), progress(o.lib, 1, 3, false),
                                                progress(o.lib, 2, 3, false), progress(o.lib, 3, 3, true)}));
    EXPECT_TRUE(o.missing().empty());
    // The next open finds them all and says nothing.
    o.h.ok("library_close");
    o.h.ok("library_open", path_args(o.lib));
    o.h.wait_idle();
    EXPECT_EQ(o.preparing().size(), 4u);
}

TEST(PreparingLibrary, CommandsAreAnsweredBetweenTwoIndexes) {
    OldLibrary o;
    HeldAfterFirstIndex held;
    o.h.ok("library_open", path_args(o.lib));
    held.wait_until_held();
    // One index made, two to go: the library answers meanwhile, and finds what it holds.
    EXPECT_EQ(o.h.ok("items_query", R"({"filter":{},"sort":"nameAsc","limit":10})")["items"].size(), 5u);
    // A page whose order's index is still to be made is read without it.
    EXPECT_EQ(o.h.ok("items_page", R"({"filter":{},"sort":"modifiedDesc","limit":10})")["items"].size(), 5u);
    EXPECT_TRUE(o.h.ok("items_page", R"({"filter":{"inTrash":true},"sort":"createdAsc","limit":10})")["items"].empty());
    EXPECT_EQ(o.missing().size(), 2u);
    held.release();
    o.h.wait_idle();
    EXPECT_TRUE(o.missing().empty());
    EXPECT_EQ(o.preparing().back(), progress(o.lib, 3, 3, true));
}

TEST(PreparingLibrary, AClosedLibraryEndsTheWorkAndItsNextOpenMakesTheRest) {
    OldLibrary o;
    {
        HeldAfterFirstIndex held;
        o.h.ok("library_open", path_args(o.lib));
        held.wait_until_held();
        o.h.ok("library_close");
        held.release();
        o.h.wait_idle();
    }
    EXPECT_EQ(o.preparing(), (std::vector<Json>{progress(o.lib, 0, 3, false), progress(o.lib, 1, 3, false),
                                                progress(o.lib, 1, 3, true)}));
    o.h.ok("library_open", path_args(o.lib));
    o.h.wait_idle();
    const std::vector<Json> again = o.preparing();
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(again[3], progress(o.lib, 0, 2, false));
    EXPECT_EQ(again[5], progress(o.lib, 2, 2, true));
    EXPECT_TRUE(o.missing().empty());
}

// Another program writing the database from the first index on: the next cannot be made, the
// work ends with its last word and leaves the library in use; the next open makes the rest.
TEST(PreparingLibrary, AnIndexThatCannotBeMadeEndsTheWorkAndTheLibraryStaysInUse) {
    OldLibrary o;
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2((o.lib / "tamsorel.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    {
        HeldAfterFirstIndex held;
        o.h.ok("library_open", path_args(o.lib));
        held.wait_until_held();
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        held.release();
        o.h.wait_idle();
    }
    EXPECT_EQ(o.preparing(), (std::vector<Json>{progress(o.lib, 0, 3, false), progress(o.lib, 1, 3, false),
                                                progress(o.lib, 1, 3, true)}));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(other);
    EXPECT_EQ(o.h.ok("items_query", R"({"filter":{},"sort":"sizeAsc","limit":10})")["items"].size(), 5u);
    EXPECT_EQ(o.missing().size(), 2u);
    o.h.ok("library_close");
    o.h.ok("library_open", path_args(o.lib));
    o.h.wait_idle();
    EXPECT_TRUE(o.missing().empty());
}

}  // namespace
}  // namespace tamsorel::testing
