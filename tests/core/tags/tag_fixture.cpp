/*
 * Fixture helpers for the tag command tests. SetUp builds a library folder by hand and installs it
 * as the harness's open library. Items are inserted straight through the repository, and count and
 * sql reach the database beside the commands. The helpers work on that library until close_library
 * drops it.
 */
#include "tag_fixture.h"

#include "library/manifest.h"
#include "library/text_helpers.h"
#include "repository/database.h"
#include "repository/item_repository.h"
#include "util/ulid.h"

#include <fstream>

namespace tamsorel::testing {

void TagsTest::SetUp() {
    root = h.dir / "タグ.tamsorel";
    for (const char* sub : {"files", "trash", "thumbs"}) std::filesystem::create_directories(root / sub);
    auto manifest = manifest_to_json(now_unix_seconds());
    ASSERT_TRUE(manifest.ok());
    std::ofstream(root / "tamsorel.json", std::ios::binary) << *manifest;
    auto lib = open_library(root);
    ASSERT_TRUE(lib.ok()) << lib.error().message();
    // Installed under library_mutex, the same lock that close_library and the harness destructor
    // take.
    std::lock_guard lock(h.state.library_mutex);
    h.state.library = std::move(*lib);
}

std::vector<std::string> TagsTest::add_items(int n) {
    std::vector<std::string> ids;
    // One transaction for all n items, each with the content hash "hash" and the same timestamps;
    // an n of zero or less yields an empty list.
    auto st = with_transaction(library().db, [&](Connection& conn) -> Status {
        for (int i = 0; i < n; ++i) {
            Item item;
            item.id = new_ulid();
            item.display_name = "item " + std::to_string(i);
            item.file_name = item.display_name + ".txt";
            item.ext = "txt";
            item.kind = ItemKind::Document;
            item.imported_at = item.modified_at = item.created_at = 1'700'000'000;
            TAM_TRY(insert_item(conn, item, "hash", ""));
            ids.push_back(item.id);
        }
        return {};
    });
    EXPECT_TRUE(st.ok()) << st.error().message();
    return ids;
}

std::string TagsTest::add_item(const std::string& name, bool trashed) {
    Item item;
    item.id = new_ulid();
    item.display_name = name;
    item.file_name = name + ".txt";
    item.ext = "txt";
    item.kind = ItemKind::Document;
    item.imported_at = item.modified_at = item.created_at = 1'700'000'000;
    auto st = with_transaction(library().db, [&](Connection& conn) -> Status {
        TAM_TRY(insert_item(conn, item, "hash", ""));
        // Marked trashed in the same transaction as the insert, so the item is never stored
        // untrashed.
        if (trashed) TAM_TRY(conn.execute("UPDATE items SET trashed_at = 1 WHERE id = ?1", item.id));
        return {};
    });
    EXPECT_TRUE(st.ok()) << st.error().message();
    return item.id;
}

std::string TagsTest::refused(const std::string& name, const Json& args, const std::string& code) {
    Json e = err(name, args);
    EXPECT_EQ(e["code"], code) << name << " " << args.dump();
    // The message, or an empty string when the error has none.
    return e.value("message", "");
}

Json TagsTest::listed_tag(const std::string& id) {
    for (const auto& t : ok("tags_list")) {
        if (t["id"] == id) return t;
    }
    // JSON null when tags_list has no tag with this id.
    return nullptr;
}

int64_t TagsTest::count(const std::string& query, const std::vector<std::string>& params) {
    auto r = with_connection(library().db, [&](Connection& conn) -> Result<int64_t> {
        TAM_ASSIGN(Statement st, conn.prepare(query));
        // Each parameter is bound as text to ?1, ?2 and on in order, e.g. count("SELECT COUNT(*)
        // FROM items WHERE id = ?1", {id}).
        for (std::size_t i = 0; i < params.size(); ++i) TAM_TRY(st.bind(static_cast<int>(i + 1), params[i]));
        TAM_ASSIGN(bool has_row, st.step());
        // The same -1 is returned below for a failed query, so a result of -1 means the query
        // found no row or went wrong.
        if (!has_row) return int64_t{-1};
        return st.row().i64(0);
    });
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : -1;
}

void TagsTest::sql(const std::string& statement, const std::vector<std::string>& params) {
    auto r = with_connection(library().db, [&](Connection& conn) -> Status {
        TAM_ASSIGN(Statement st, conn.prepare(statement));
        for (std::size_t i = 0; i < params.size(); ++i) TAM_TRY(st.bind(static_cast<int>(i + 1), params[i]));
        return st.run();
    });
    EXPECT_TRUE(r.ok()) << r.error().message();
}

void TagsTest::close_library() {
    std::lock_guard lock(h.state.library_mutex);
    h.state.library.reset();
}

}  // namespace tamsorel::testing
