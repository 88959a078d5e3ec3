// An import and the window's commands at once: a page asked for through the command thread while
// an import holds the library is answered between two files, before the import ends.
#include "app/command_thread.h"
#include "app/library_steps.h"
#include "import/import_pipeline.h"

#include "command_harness.h"
#include "library_builder.h"
#include "test_files.h"
#include "turns_with_arrival.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Five small text files to import.
std::vector<fs::path> five_notes(const fs::path& dir) {
    const fs::path src = dir / "src";
    fs::create_directories(src);
    std::vector<fs::path> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back(src / ("note" + std::to_string(i) + ".txt"));
        write_file(paths.back(), "text number " + std::to_string(i));
    }
    return paths;
}

TEST(ImportGivesWay, APageAskedForDuringAnImportIsAnsweredBeforeItEnds) {
    CommandHarness h;
    install_test_library(h);
    const std::vector<fs::path> paths = five_notes(h.dir.path());
    constexpr std::size_t kAt = 3;  // the page is asked for before the fourth file

    CommandThread thread(h.app, program_dispatcher());
    std::promise<Reply> page;
    std::future<Reply> answered = page.get_future();
    bool answered_during_import = false;
    ImportReport report;
    {
        std::unique_lock lock(h.state.library_mutex);
        Library& library = *h.state.library;
        HeldLibraryTurns real(h.state, lock, library.serial);
        TurnsWithArrival turns(
            real, h.state.library_mutex, kAt,
            [&] {
                thread.post(CommandRequest{"items_page", Payload{R"({"filter":{}})", false},
                                           [&](Reply r) { page.set_value(std::move(r)); }});
            },
            // Holds the import at the file after its turn until the page is answered (a bound,
            // not a pause: an import that did not let the page in fails here instead of hanging).
            [&] { answered_during_import = answered.wait_for(60s) == std::future_status::ready; });
        report = import_paths(library, paths, {}, {}, &turns);
    }

    EXPECT_TRUE(answered_during_import);
    const Reply r = answered.get();
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(Json::parse(r.json)["items"].size(), kAt) << "the page shows the files recorded before it";
    EXPECT_EQ(report.imported.size(), paths.size());
}

// Work in steps (the refresh after an opening, the check) that asks for the library during an
// import waits for its end: let in, it would end the import's shared transaction at every file.
TEST(ImportGivesWay, WorkInStepsWaitsForTheImportToEnd) {
    CommandHarness h;
    install_test_library(h);
    const std::vector<fs::path> paths = five_notes(h.dir.path());
    std::future<bool> stepped;
    std::size_t items_seen_by_step = 0;
    ImportReport report;
    int let_in = 0;
    {
        std::unique_lock lock(h.state.library_mutex);
        Library& library = *h.state.library;
        HeldLibraryTurns real(h.state, lock, library.serial);
        TurnsWithArrival turns(real, h.state.library_mutex, 2, [&] {
            stepped = std::async(std::launch::async, [&h, &items_seen_by_step, serial = library.serial] {
                return steps_in_library(h.state, serial)([&](Library& lib) { items_seen_by_step = std::size_t(count_rows(lib, "SELECT COUNT(*) FROM items")); });
            });
        });
        report = import_paths(library, paths, {}, {}, &turns);
        let_in = turns.let_in;
    }
    EXPECT_EQ(let_in, 0);
    EXPECT_TRUE(stepped.get());
    EXPECT_EQ(items_seen_by_step, paths.size()) << "the step ran after the import";
    EXPECT_EQ(report.imported.size(), paths.size());
}

}  // namespace
}  // namespace tamsorel::testing
