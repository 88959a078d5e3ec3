// An import of the program stopped between its batch's copies and its commit (the process killed
// there): the next open of the library removes the copies that nobody was told of, so the check
// reports nothing and importing the same files again stores each of them once.

#include "command_harness.h"
#include "killed_child.h"
#include "library_builder.h"

#include "import/import_pipeline.h"
#include "library/uncommitted_folders.h"
#include "util/fault_injection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;

std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(StoppedImport, TheNextOpenRemovesTheCopiesOfABatchKilledBeforeItsCommit) {
    CommandHarness h;
    const fs::path root = h.dir / "Lib.tamsorel";
    ASSERT_TRUE(create_test_library(root));
    std::vector<fs::path> sources;
    Json paths = Json::array();
    for (int i = 0; i < 12; ++i) {
        sources.push_back(h.dir / "src" / ("file " + std::to_string(i) + ".txt"));
        write_file(sources.back(), "content " + std::to_string(i));
        paths.push_back(sources.back().string());
    }

    ASSERT_TRUE(killed_at(HookPoint::BatchBeforeCommit, 1, [&] {
        auto lib = open_library(root);
        if (lib.ok()) import_paths(**lib, sources, {}, ImportOptions{});
    }));
    EXPECT_EQ(entries_in(root / "files"), sources.size()) << "the batch's copies, without rows";
    EXPECT_TRUE(fs::exists(root / std::string(kUncommittedFoldersFileName)));

    h.ok("library_open", path_args(root));
    h.wait_idle();
    EXPECT_EQ(entries_in(root / "files"), 0u);
    EXPECT_FALSE(fs::exists(root / std::string(kUncommittedFoldersFileName)));
    EXPECT_EQ(h.ok("library_check")["orphanDirs"], Json::array());

    Json args = Json::object();
    args["paths"] = paths;
    const Json report = h.ok("items_import", args.dump());
    EXPECT_EQ(report["imported"].size(), sources.size());
    EXPECT_EQ(report["skipped"], Json::array());
    h.wait_idle();
    EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(*) FROM items"), 12);
    EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(DISTINCT content_hash) FROM items"), 12);
    EXPECT_EQ(entries_in(root / "files"), sources.size());
    EXPECT_FALSE(fs::exists(root / std::string(kUncommittedFoldersFileName))) << "gone with the import's commit";
    EXPECT_EQ(h.ok("library_check")["orphanDirs"], Json::array());
}

// The program ends while an import runs: the import records the file under way and stops; the
// rest is skipped with the reason, nothing uncommitted is left to clear, and a later import of the
// same files adds the rest once.
TEST(StoppedImport, TheProgramsEndStopsAnImportAfterTheFileUnderWay) {
    CommandHarness h;
    const fs::path root = h.dir / "Lib.tamsorel";
    ASSERT_TRUE(create_test_library(root));
    h.ok("library_open", path_args(root));
    h.wait_idle();
    Json paths = Json::array();
    for (int i = 0; i < 40; ++i) {
        const fs::path source = h.dir / "src" / ("file " + std::to_string(i) + ".txt");
        write_file(source, "content " + std::to_string(i));
        paths.push_back(source.string());
    }
    Json args = Json::object();
    args["paths"] = paths;

    Json report;
    {
        // Set while the first file is read, before it is decided: it is the file under way.
        ScopedHook stop(HookPoint::ImportSourceRead, [&] { h.state.stopping = true; });
        report = h.ok("items_import", args.dump());
    }
    ASSERT_EQ(report["imported"].size(), 1u);
    ASSERT_EQ(report["skipped"].size(), paths.size() - 1);
    for (std::size_t i = 0; i < report["skipped"].size(); ++i) {
        EXPECT_EQ(report["skipped"][i]["path"], paths[i + 1]);
        EXPECT_EQ(report["skipped"][i]["reason"], kImportStoppedAtExit);
    }
    EXPECT_EQ(entries_in(root / "files"), 1u);
    EXPECT_FALSE(fs::exists(root / std::string(kUncommittedFoldersFileName)));
    EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(*) FROM items"), 1);

    // Here the same program goes on (a test may); a program that ends never clears the flag.
    h.state.stopping = false;
    const Json again = h.ok("items_import", args.dump());
    EXPECT_EQ(again["imported"].size(), paths.size() - 1);
    EXPECT_EQ(again["skipped"].size(), 1u) << "the first file, already there";
    h.wait_idle();
    EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(DISTINCT content_hash) FROM items"), 40);
    EXPECT_EQ(h.ok("library_check")["orphanDirs"], Json::array());
}

}  // namespace
}  // namespace tamsorel::testing
