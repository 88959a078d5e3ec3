#include "repository/kept_indexes.h"

#include "util/concat.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tamsorel {
namespace {

struct KeptIndex {
    std::string_view name;
    std::string_view create;  // CREATE INDEX IF NOT EXISTS ...
};

// The names are compared in NOCASE, the collation of the name orders' ORDER BY
// (page_plan.cpp): an index in another collation could not serve them.
//
// The name, modification time and size orders hold every item, live or trashed: a move to the
// trash or back changes none of their entries, where an index of the live items alone would lose
// or gain one entry per item in each (10 000 items trashed at 500 000: three indexes whose keys
// lie all over them, 2.1-2.6 s against 0.5 s without). The trash keeps its own indexes of the
// import and creation orders, small ones, which the newest items enter side by side; in the
// other orders a small trash is read whole and sorted, a large one found along the index of
// every item.
//
// Each time order also holds the times a range may be asked of, so a walk along it tests the
// range from the index alone: the times go together (a file is modified after it is made, and
// imported after both), and the walk may pass many rows outside the range before it reaches the
// first inside, each of which would otherwise be read from the table (the first page of a day
// of creation in import order at 500 000 items: 58-67 ms against 9-10 ms; of a day of
// modification in creation order, 200-285 ms against 12-14 ms). The import and creation orders
// of the live items are the schema's indexes, made again here with those times (a library made
// before makes them again at its first open: 0.5-1 s more at 500 000 items); the trash's own
// hold them too.
constexpr std::array<KeptIndex, 9> kKeptIndexes = {{
    {"idx_items_trashed",
     "CREATE INDEX IF NOT EXISTS idx_items_trashed ON items(trashed_at) WHERE trashed_at IS NOT NULL"},
    {"idx_items_imported", "CREATE INDEX IF NOT EXISTS idx_items_imported ON items(imported_at, created_at, modified_at)"
                           " WHERE trashed_at IS NULL"},
    {"idx_items_created",
     "CREATE INDEX IF NOT EXISTS idx_items_created ON items(created_at, modified_at) WHERE trashed_at IS NULL"},
    {"items_by_name", "CREATE INDEX IF NOT EXISTS items_by_name ON items(display_name COLLATE NOCASE, id)"},
    {"items_by_modified", "CREATE INDEX IF NOT EXISTS items_by_modified ON items(modified_at, id, created_at)"},
    {"items_by_size", "CREATE INDEX IF NOT EXISTS items_by_size ON items(size, id)"},
    {"trashed_items_by_imported", "CREATE INDEX IF NOT EXISTS trashed_items_by_imported ON items(imported_at, id,"
                                  " created_at, modified_at) WHERE trashed_at IS NOT NULL"},
    {"trashed_items_by_created", "CREATE INDEX IF NOT EXISTS trashed_items_by_created ON items(created_at, id,"
                                 " modified_at) WHERE trashed_at IS NOT NULL"},
    {"idx_tags_order", "CREATE INDEX IF NOT EXISTS idx_tags_order ON tags(sort_order, name COLLATE NOCASE)"},
}};

// Indexes an earlier version kept, dropped at the open that makes their successors: the live
// items in the name, modification and size orders, and the trashed ones in those orders (the
// orders' indexes of every item serve the trash: a small trash is read whole and sorted, a
// large one found along them).
constexpr std::array<std::string_view, 6> kRetiredIndexes = {
    "live_items_by_name",    "live_items_by_modified", "live_items_by_size",
    "trashed_items_by_name", "trashed_items_by_modified", "trashed_items_by_size"};

Result<bool> exists(Connection& conn, std::string_view name) {
    return conn.query_one<bool>("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1)",
                                [](const Row& r) { return r.boolean(0); }, name);
}

// The text SQLite keeps for the index in sqlite_master: its statement without "IF NOT EXISTS".
std::string stored_text(const KeptIndex& index) {
    constexpr std::string_view kIfNotExists = "IF NOT EXISTS ";
    std::string text(index.create);
    if (const auto at = text.find(kIfNotExists); at != std::string::npos) text.erase(at, kIfNotExists.size());
    return text;
}

// Whether the index is there as this version makes it (one an earlier version made under the
// same name with other columns is not).
Result<bool> present_as_made(Connection& conn, const KeptIndex& index) {
    TAM_ASSIGN(std::optional<std::string> sql,
               conn.query_optional<std::string>("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1",
                                                [](const Row& r) { return r.text(0); }, index.name));
    return sql && *sql == stored_text(index);
}

Result<bool> all_present(Connection& conn) {
    for (const KeptIndex& index : kKeptIndexes) {
        TAM_ASSIGN(bool present, present_as_made(conn, index));
        if (!present) return false;
    }
    for (const std::string_view retired : kRetiredIndexes) {
        TAM_ASSIGN(bool present, exists(conn, retired));
        if (present) return false;
    }
    return true;
}

}  // namespace

std::string_view order_index(SortKey sort, bool in_trash) {
    switch (sort) {
    case SortKey::ImportedDesc:
    case SortKey::ImportedAsc: return in_trash ? "trashed_items_by_imported" : "idx_items_imported";
    case SortKey::ModifiedDesc:
    case SortKey::ModifiedAsc: return "items_by_modified";
    case SortKey::CreatedDesc:
    case SortKey::CreatedAsc: return in_trash ? "trashed_items_by_created" : "idx_items_created";
    case SortKey::NameAsc:
    case SortKey::NameDesc: return "items_by_name";
    case SortKey::SizeDesc:
    case SortKey::SizeAsc: return "items_by_size";
    }
    return in_trash ? "trashed_items_by_imported" : "idx_items_imported";
}

bool order_index_holds_all(SortKey sort) {
    return !(sort == SortKey::ImportedDesc || sort == SortKey::ImportedAsc || sort == SortKey::CreatedDesc ||
             sort == SortKey::CreatedAsc);
}

std::string_view order_index_section(SortKey sort, bool in_trash) {
    if (order_index_holds_all(sort)) return "1";
    return in_trash ? "trashed_at IS NOT NULL" : "trashed_at IS NULL";
}

Result<bool> kept_indexes_due(Connection& conn) {
    TAM_ASSIGN(bool present, all_present(conn));
    return !present;
}

Status install_kept_indexes(Connection& conn, const KeptIndexProgress& progress) {
    TAM_ASSIGN(bool present, all_present(conn));
    if (present) return {};
    // One transaction: one commit for all of them, and a crash half-way leaves none half made
    // (the next open makes what is missing).
    TAM_TRY(conn.execute("BEGIN IMMEDIATE"));
    Status st;
    const std::size_t steps = kRetiredIndexes.size() + kKeptIndexes.size();
    std::size_t done = 0;
    for (const std::string_view retired : kRetiredIndexes) {
        auto dropped = conn.execute(concat("DROP INDEX IF EXISTS ", retired));
        if (!dropped.ok()) {
            st = std::move(dropped).error();
            break;
        }
        if (progress) progress(++done, steps);
    }
    for (std::size_t i = 0; st.ok() && i < kKeptIndexes.size(); ++i) {
        const KeptIndex& index = kKeptIndexes[i];
        auto as_made = present_as_made(conn, index);
        if (!as_made.ok()) {
            st = std::move(as_made).error();
            break;
        }
        if (!*as_made) {
            auto made = conn.execute(concat("DROP INDEX IF EXISTS ", index.name));
            if (made.ok()) made = conn.execute(index.create);
            if (!made.ok()) {
                st = std::move(made).error();
                break;
            }
        }
        if (progress) progress(++done, steps);
    }
    if (st.ok()) st = db_detail::commit_or_rollback(conn);
    if (!st.ok()) db_detail::rollback_quietly(conn);
    return st;
}

Result<std::vector<std::string>> missing_kept_indexes(Connection& conn) {
    std::vector<std::string> steps;
    for (const std::string_view retired : kRetiredIndexes) {
        TAM_ASSIGN(bool present, exists(conn, retired));
        if (present) steps.emplace_back(retired);
    }
    for (const KeptIndex& index : kKeptIndexes) {
        TAM_ASSIGN(bool present, present_as_made(conn, index));
        if (!present) steps.emplace_back(index.name);
    }
    return steps;
}

Status install_kept_index(Connection& conn, std::string_view name) {
    const bool retired = std::find(kRetiredIndexes.begin(), kRetiredIndexes.end(), name) != kRetiredIndexes.end();
    const auto kept = std::find_if(kKeptIndexes.begin(), kKeptIndexes.end(),
                                   [&](const KeptIndex& index) { return index.name == name; });
    if (!retired && kept == kKeptIndexes.end()) return AppError::db(concat("no kept index is named ", name));
    TAM_TRY(conn.execute("BEGIN IMMEDIATE"));
    Status st;
    if (retired) {
        if (auto dropped = conn.execute(concat("DROP INDEX IF EXISTS ", name)); !dropped.ok()) {
            st = std::move(dropped).error();
        }
    } else {
        // One made by an earlier version under this name with other columns is made again.
        auto as_made = present_as_made(conn, *kept);
        if (!as_made.ok()) {
            st = std::move(as_made).error();
        } else if (!*as_made) {
            auto made = conn.execute(concat("DROP INDEX IF EXISTS ", name));
            if (made.ok()) made = conn.execute(kept->create);
            if (!made.ok()) st = std::move(made).error();
        }
    }
    if (st.ok()) st = db_detail::commit_or_rollback(conn);
    if (!st.ok()) db_detail::rollback_quietly(conn);
    return st;
}

}  // namespace tamsorel
