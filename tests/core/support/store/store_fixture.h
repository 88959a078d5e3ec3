#pragma once
// The fixture of the store tests: one open library in a temporary folder, with rows put in
// through the repository; and library folders with a manifest of the test's choosing.

#include "library/library.h"
#include "library/manifest.h"
#include "repository/database.h"
#include "repository/item_repository.h"

#include "library_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tamsorel::store_test {

using testing::count_rows;
using testing::read_file;
using testing::run_sql;
using testing::set_mtime;
using testing::write_file;

// A library folder as library creation leaves it, but with the manifest text a test chooses
// (the library tests read odd manifests): files, thumbs, trash and the manifest.
inline std::filesystem::path make_library_folder(const std::filesystem::path& root,
                                                 std::string_view manifest = "") {
    std::filesystem::create_directories(root / "files");
    std::filesystem::create_directories(root / "thumbs");
    std::filesystem::create_directories(root / "trash");
    write_file(root / "tamsorel.json", manifest.empty() ? manifest_to_json(1700000000).value() : std::string(manifest));
    return root;
}

inline std::unique_ptr<Library> open_ok(const std::filesystem::path& root) {
    auto lib = open_library(root);
    EXPECT_TRUE(lib.ok()) << (lib.ok() ? "" : lib.error().message());
    return lib.ok() ? std::move(lib).value() : nullptr;
}

inline Item sample_item(std::string id, std::string name = "report.txt", ItemKind kind = ItemKind::Document) {
    Item it;
    it.id = std::move(id);
    it.display_name = name;
    it.file_name = name;
    const auto dot = name.rfind('.');
    it.ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    it.kind = kind;
    it.size = 42;
    it.imported_at = 1700000100;
    it.modified_at = 1700000050;
    it.created_at = 1700000000;
    return it;
}

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir / "Lib.tamsorel";
        lib = testing::create_test_library(root);
        ASSERT_TRUE(lib);
    }
    void insert(const Item& item, std::string_view body = "", const std::vector<std::string>& tags = {}) {
        auto st = insert_item_with_tags(lib->db, item, "hash-" + item.id, body, tags);
        ASSERT_TRUE(st.ok()) << st.error().text();
    }
    void insert_tag(std::string_view id, std::string_view name, int64_t sort_order = 0) {
        auto st = with_connection(lib->db, [&](Connection& c) -> Status {
            TAM_TRY(c.execute("INSERT INTO tags (id, name, sort_order, created_at) VALUES (?1, ?2, ?3, 0)", id,
                              name, sort_order));
            return {};
        });
        ASSERT_TRUE(st.ok()) << st.error().text();
    }

    testing::TempDir dir;
    std::filesystem::path root;
    std::unique_ptr<Library> lib;
};

}  // namespace tamsorel::store_test
