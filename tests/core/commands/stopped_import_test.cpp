// An import of the program stopped between its batch's copies and its commit (the process killed
// there): the next open of the library removes the copies that nobody was told of, so the check
// reports nothing and importing the same files again stores each of them once.

#include "command_harness.h"
#include "killed_child.h"
#include "library_builder.h"

#include "import/import_pipeline.h"
#include "library/uncommitted_folders.h"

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

}  // namespace
}  // namespace tamsorel::testing
