// An import that takes turns with the work waiting for its library: the waiting work runs between
// two files, on what was recorded up to then; a library closed or replaced meanwhile ends it.
#include "app/library_steps.h"
#include "import/import_pipeline.h"
#include "repository/item_repository.h"

#include "app_harness.h"
#include "library_builder.h"
#include "test_files.h"
#include "turns_with_arrival.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;

class ImportTurns : public ::testing::Test {
protected:
    void SetUp() override {
        root = install_test_library(h);
        fs::create_directories(src);
        for (size_t i = 0; i < kFiles; ++i) {
            paths.push_back(src / ("note" + std::to_string(i) + ".txt"));
            write_file(paths.back(), "note number " + std::to_string(i));
        }
    }

    // Imports `paths` holding the harness's library lock, with `arrive` called before file kAt.
    ImportReport import_with_arrival(int& let_in, std::function<void()> arrive) {
        std::unique_lock lock(h.state.library_mutex);
        Library& library = *h.state.library;
        HeldLibraryTurns real(h.state, lock, library.serial);
        TurnsWithArrival turns(real, h.state.library_mutex, kAt, std::move(arrive));
        ImportReport report = import_paths(library, paths, {}, {}, &turns);
        let_in = turns.let_in;
        return report;
    }

    static constexpr size_t kFiles = 6;
    static constexpr size_t kAt = 2;  // the waiting work arrives before the third file
    AppHarness h;
    fs::path root;
    fs::path src = h.dir / "src";
    std::vector<fs::path> paths;
};

TEST_F(ImportTurns, WorkThatWaitsRunsBetweenTwoFilesOnWhatIsRecorded) {
    size_t seen_items = 0;
    bool seen_in_transaction = true;
    std::thread waiter;
    int let_in = 0;
    const ImportReport report = import_with_arrival(let_in, [&] {
        waiter = std::thread([&] {
            Status read = with_library(h.state, [&](Library& library) -> Status {
                return with_connection(library.db, [&](Connection& conn) -> Status {
                    seen_in_transaction = conn.in_transaction();
                    TAM_ASSIGN(std::vector<Item> items, list_items(conn));
                    seen_items = items.size();
                    return {};
                });
            });
            EXPECT_TRUE(read.ok());
        });
    });
    // The lock is still held here: had the waiting work not run in between, it would still wait.
    EXPECT_EQ(h.state.library_mutex.waiting(), 0u);
    waiter.join();

    EXPECT_EQ(seen_items, kAt) << "the files before it were committed, and no later one";
    EXPECT_FALSE(seen_in_transaction);
    EXPECT_EQ(let_in, 1) << "gives way only when someone waits";
    EXPECT_EQ(report.imported.size(), kFiles);
    EXPECT_TRUE(report.skipped.empty());
}

// The library goes away while the import lets others in: closed, or another one opened.
TEST_F(ImportTurns, ALibraryGoneInBetweenEndsTheImportThere) {
    const std::vector<std::pair<const char*, std::function<void(AppHarness&)>>> cases = {
        {"closed", [](AppHarness& harness) { harness.close_library(); }},
        {"another opened", [](AppHarness& harness) { install_test_library(harness, "other.tamsorel"); }},
    };
    for (const auto& [name, go_away] : cases) {
        SCOPED_TRACE(name);
        if (!h.state.library) root = install_test_library(h, std::string(name) + ".tamsorel");
        std::thread waiter;
        int let_in = 0;
        const ImportReport report = import_with_arrival(let_in, [&] { waiter = std::thread([&] { go_away(h); }); });
        waiter.join();

        ASSERT_EQ(report.imported.size(), kAt);
        std::vector<std::pair<std::string, std::string>> skipped;
        for (const auto& s : report.skipped) skipped.emplace_back(s.path, s.reason);
        std::vector<std::pair<std::string, std::string>> expected;
        for (size_t i = kAt; i < kFiles; ++i) expected.emplace_back(paths[i].string(), kLibraryGoneDuringImport);
        EXPECT_EQ(skipped, expected);

        // What was recorded stays, and no folder is left of a file that was not.
        auto reopened = open_library(root);
        ASSERT_TRUE(reopened.ok());
        auto rows = with_connection((*reopened)->db, [](Connection& conn) { return list_items(conn); });
        ASSERT_TRUE(rows.ok());
        EXPECT_EQ(rows->size(), kAt);
        std::vector<fs::path> folders, recorded;
        for (const fs::path& entry : entries_of(root / "files")) folders.push_back(entry.filename());
        for (const Item& item : report.imported) recorded.push_back(item.id);
        std::sort(folders.begin(), folders.end());
        std::sort(recorded.begin(), recorded.end());
        EXPECT_EQ(folders, recorded);
        h.close_library();
    }
}

}  // namespace
}  // namespace tamsorel::testing
