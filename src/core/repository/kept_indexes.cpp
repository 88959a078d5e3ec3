#include "repository/kept_indexes.h"

#include <array>
#include <string_view>

namespace tamsorel {
namespace {

struct KeptIndex {
    std::string_view name;
    std::string_view create;  // CREATE INDEX IF NOT EXISTS ...
};

// The names are compared in NOCASE, the collation of the name orders' ORDER BY
// (item_search.cpp): an index in another collation could not serve them.
constexpr std::array<KeptIndex, 10> kKeptIndexes = {{
    {"idx_items_trashed",
     "CREATE INDEX IF NOT EXISTS idx_items_trashed ON items(trashed_at) WHERE trashed_at IS NOT NULL"},
    {"live_items_by_name",
     "CREATE INDEX IF NOT EXISTS live_items_by_name ON items(display_name COLLATE NOCASE, id)"
     " WHERE trashed_at IS NULL"},
    {"live_items_by_modified",
     "CREATE INDEX IF NOT EXISTS live_items_by_modified ON items(modified_at, id) WHERE trashed_at IS NULL"},
    {"live_items_by_size",
     "CREATE INDEX IF NOT EXISTS live_items_by_size ON items(size, id) WHERE trashed_at IS NULL"},
    {"trashed_items_by_imported",
     "CREATE INDEX IF NOT EXISTS trashed_items_by_imported ON items(imported_at, id) WHERE trashed_at IS NOT NULL"},
    {"trashed_items_by_created",
     "CREATE INDEX IF NOT EXISTS trashed_items_by_created ON items(created_at, id) WHERE trashed_at IS NOT NULL"},
    {"trashed_items_by_modified",
     "CREATE INDEX IF NOT EXISTS trashed_items_by_modified ON items(modified_at, id) WHERE trashed_at IS NOT NULL"},
    {"trashed_items_by_name",
     "CREATE INDEX IF NOT EXISTS trashed_items_by_name ON items(display_name COLLATE NOCASE, id)"
     " WHERE trashed_at IS NOT NULL"},
    {"trashed_items_by_size",
     "CREATE INDEX IF NOT EXISTS trashed_items_by_size ON items(size, id) WHERE trashed_at IS NOT NULL"},
    {"idx_tags_order", "CREATE INDEX IF NOT EXISTS idx_tags_order ON tags(sort_order, name COLLATE NOCASE)"},
}};

Result<bool> all_present(Connection& conn) {
    for (const KeptIndex& index : kKeptIndexes) {
        TAM_ASSIGN(bool present, conn.query_one<bool>("SELECT EXISTS (SELECT 1 FROM sqlite_master"
                                                      " WHERE type = 'index' AND name = ?1)",
                                                      [](const Row& r) { return r.boolean(0); }, index.name));
        if (!present) return false;
    }
    return true;
}

}  // namespace

std::string_view order_index(SortKey sort, bool in_trash) {
    switch (sort) {
    case SortKey::ImportedDesc:
    case SortKey::ImportedAsc: return in_trash ? "trashed_items_by_imported" : "idx_items_imported";
    case SortKey::ModifiedDesc:
    case SortKey::ModifiedAsc: return in_trash ? "trashed_items_by_modified" : "live_items_by_modified";
    case SortKey::CreatedDesc:
    case SortKey::CreatedAsc: return in_trash ? "trashed_items_by_created" : "idx_items_created";
    case SortKey::NameAsc:
    case SortKey::NameDesc: return in_trash ? "trashed_items_by_name" : "live_items_by_name";
    case SortKey::SizeDesc:
    case SortKey::SizeAsc: return in_trash ? "trashed_items_by_size" : "live_items_by_size";
    }
    return in_trash ? "trashed_items_by_imported" : "idx_items_imported";
}

Status install_kept_indexes(Connection& conn) {
    TAM_ASSIGN(bool present, all_present(conn));
    if (present) return {};
    // One transaction: one commit for all of them, and a crash half-way leaves none half made
    // (the next open makes what is missing).
    TAM_TRY(conn.execute("BEGIN IMMEDIATE"));
    Status st;
    for (const KeptIndex& index : kKeptIndexes) {
        auto made = conn.execute(index.create);
        if (!made.ok()) {
            st = std::move(made).error();
            break;
        }
    }
    if (st.ok()) st = db_detail::commit_or_rollback(conn);
    if (!st.ok()) db_detail::rollback_quietly(conn);
    return st;
}

}  // namespace tamsorel
