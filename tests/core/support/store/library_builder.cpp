/*
 * Builds test libraries and fills them with items written straight into the database, then reads
 * back what tests check. Each ItemSpec is planned first: defaults are filled from the file name,
 * and when it has content its stored file is written with its modification time, and size, hash,
 * excerpt and body derive from it. add_items then inserts every planned row, its trash time and
 * its tags in one transaction. The remaining helpers each open a connection for one query or
 * statement and turn errors into failed expectations, returning an empty value or -1.
 */
#include "library_builder.h"

#include "library/paths.h"
#include "library/stored_files.h"
#include "metadata/text_files.h"
#include "repository/database.h"
#include "repository/item_repository.h"
#include "repository/tag_repository.h"
#include "util/ascii.h"
#include "util/blake3_hash.h"
#include "util/concat.h"
#include "util/ulid.h"

#include <gtest/gtest.h>

#include <sys/time.h>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

// The extension of a file name in lower case; none for no dot or a leading one only.
std::string lower_ext(const std::string& file_name) {
    // The extension is taken from the last dot: "Photo.JPG" gives "jpg", while ".hidden" and
    // "README" give none.
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return ascii_lower(std::string_view(file_name).substr(dot + 1));
}

std::string stem(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    // The same dot rule applies: "a.b.txt" gives "a.b", and ".hidden" stays whole.
    return dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

// The kind the import gives the extensions the tests use: image, note (md), document (txt, pdf,
// csv) or other. The import knows more extensions; a test that needs one sets the kind.
ItemKind kind_of_ext(std::string_view ext) {
    // Expects an extension that is already lower case; "JPG" would fall through to Other.
    if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp" || ext == "svg") {
        return ItemKind::Image;
    }
    if (ext == "md") return ItemKind::Note;
    if (ext == "txt" || ext == "pdf" || ext == "csv") return ItemKind::Document;
    return ItemKind::Other;
}

// One spec made ready to insert: its row, its content hash and its full-text body.
struct Planned {
    Item item;
    std::string hash;
    std::string body;
};

// The row of a spec, and its stored file written when it has content.
Planned plan(const Library& library, const ItemSpec& spec) {
    Planned p;
    Item& item = p.item;
    // The id comes first because the default hash and the stored path both depend on it.
    item.id = spec.id ? *spec.id : new_ulid();
    item.file_name = spec.file_name;
    item.display_name = spec.display_name ? *spec.display_name : stem(spec.file_name);
    item.ext = spec.ext ? *spec.ext : lower_ext(spec.file_name);
    item.kind = spec.kind ? *spec.kind : kind_of_ext(item.ext);
    item.size = spec.size;
    item.excerpt = spec.excerpt;
    item.width = spec.width;
    item.height = spec.height;
    item.latitude = spec.latitude;
    item.longitude = spec.longitude;
    item.trashed_at = spec.trashed_at;
    item.imported_at = spec.imported_at;
    item.modified_at = spec.modified_at;
    item.created_at = spec.created_at;
    // Without content, each item still gets a distinct hash: "hash-" followed by its id.
    p.hash = "hash-" + item.id;
    p.body = spec.body;
    if (spec.content) {
        const std::string& content = *spec.content;
        // Trashed items are stored under trash/, the rest under files/.
        auto at = stored_item_file(library.root, item.id, spec.trashed_at.has_value(), item.file_name);
        EXPECT_TRUE(at.ok()) << item.file_name;
        if (at.ok()) {
            const fs::path path = at->full();
            write_file(path, content);
            // utimes sets both access and modification time to modified_at, in whole seconds.
            const struct timeval times[2] = {{static_cast<time_t>(spec.modified_at), 0},
                                             {static_cast<time_t>(spec.modified_at), 0}};
            EXPECT_EQ(::utimes(path.c_str(), times), 0) << path;
        }
        // With content, the size, the hash and, for text items, the excerpt and body replace what
        // the spec gave.
        item.size = static_cast<int64_t>(content.size());
        p.hash = blake3_hex(content);
        // For other kinds, the spec's excerpt and body stay as given.
        if (indexes_text_body(item.kind, item.ext)) {
            item.excerpt = make_excerpt(content);
            p.body = content;
        }
    }
    return p;
}

}  // namespace

std::unique_ptr<Library> create_test_library(const fs::path& root) {
    auto lib = create_library(root);
    EXPECT_TRUE(lib.ok()) << (lib.ok() ? "" : lib.error().message());
    return lib.ok() ? std::move(lib).value() : nullptr;
}

std::vector<Item> add_items(Library& library, const std::vector<ItemSpec>& specs) {
    std::vector<Planned> planned;
    planned.reserve(specs.size());
    // Files are written here, before the transaction, so they exist even if the insert later
    // fails.
    for (const auto& spec : specs) planned.push_back(plan(library, spec));
    Status st = with_transaction(library.db, [&](Connection& conn) -> Status {
        for (std::size_t i = 0; i < planned.size(); ++i) {
            const Item& item = planned[i].item;
            // The first failing step ends the lambda with its error.
            TAM_TRY(insert_item(conn, item, planned[i].hash, planned[i].body));
            // The trash time is set by its own call after the insert.
            if (item.trashed_at) TAM_TRY(set_items_trashed(conn, {item.id}, item.trashed_at));
            // specs[i] lines up with planned[i], since both follow the spec order.
            TAM_TRY(add_item_tag(conn, item.id, specs[i].tag_ids));
        }
        return {};
    });
    EXPECT_TRUE(st.ok()) << st.error().message();
    std::vector<Item> items;
    items.reserve(planned.size());
    // The rows come back as planned, even when the expectation above failed.
    for (auto& p : planned) items.push_back(std::move(p.item));
    return items;
}

// add_items yields one row per spec, so front() is this spec's row.
Item add_item(Library& library, const ItemSpec& spec) { return add_items(library, {spec}).front(); }

fs::path stored_path(const Library& library, const Item& item) {
    // Computed from the item alone; the file itself need not exist.
    auto at = stored_item_file(library.root, item.id, item.trashed_at.has_value(), item.file_name);
    EXPECT_TRUE(at.ok()) << item.file_name;
    return at.ok() ? at->full() : fs::path();
}

std::optional<Item> find_item(Library& library, std::string_view id) {
    auto found = with_connection(library.db, [&](Connection& c) { return get_item(c, id); });
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error().message());
    // found holds an optional row, so a missing item and an error both give nullopt.
    return found.ok() ? *found : std::nullopt;
}

std::string content_hash_of(Library& library, std::string_view id) {
    auto hash = with_connection(library.db, [&](Connection& c) {
        return c.query_one<std::string>("SELECT content_hash FROM items WHERE id = ?1",
                                        [](const Row& r) { return r.text(0); }, std::string(id));
    });
    EXPECT_TRUE(hash.ok()) << (hash.ok() ? "" : hash.error().message());
    return hash.ok() ? *hash : std::string();
}

namespace {

Result<Statement> prepared(Connection& conn, std::string_view sql, const std::vector<std::string>& params) {
    TAM_ASSIGN(Statement st, conn.prepare(sql));
    // Parameters bind as text to ?1, ?2, ... in order.
    for (std::size_t i = 0; i < params.size(); ++i) TAM_TRY(st.bind(static_cast<int>(i + 1), params[i]));
    return st;
}

}  // namespace

int64_t count_rows(Library& library, std::string_view query, const std::vector<std::string>& params) {
    auto r = with_connection(library.db, [&](Connection& conn) -> Result<int64_t> {
        TAM_ASSIGN(Statement st, prepared(conn, query, params));
        TAM_ASSIGN(bool has_row, st.step());
        // A query that gives no row counts as 0; an error gives -1 below.
        if (!has_row) return int64_t{0};
        return st.row().i64(0);
    });
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message()) << "\n" << query;
    return r.ok() ? *r : -1;
}

void run_sql(Library& library, std::string_view statement, const std::vector<std::string>& params) {
    Status st = with_connection(library.db, [&](Connection& conn) -> Status {
        // Without parameters the text runs as a script of any number of statements; with them it
        // must be a single statement.
        if (params.empty()) return conn.execute_script(statement);
        TAM_ASSIGN(Statement s, prepared(conn, statement, params));
        return s.run();
    });
    EXPECT_TRUE(st.ok()) << st.error().message() << "\n" << statement;
}

std::vector<std::string> fts_find(Library& library, std::string_view text) {
    auto r = with_connection(library.db, [&](Connection& conn) {
        // Wrapping the text in double quotes makes the full-text search match it as one phrase;
        // ORDER BY 1 sorts by item id.
        return conn.query_all<std::string>(
            "SELECT m.item_id FROM items_fts f JOIN items_fts_map m ON m.rowid = f.rowid\n"
            "         WHERE items_fts MATCH ?1 ORDER BY 1",
            [](const Row& row) { return row.text(0); }, concat("\"", text, "\""));
    });
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : std::vector<std::string>{};
}

}  // namespace tamsorel::testing
