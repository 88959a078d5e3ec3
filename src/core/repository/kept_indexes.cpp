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

Result<bool> is_present(Connection& conn, const KeptIndex& index) {
    return conn.query_one<bool>("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1)",
                                [](const Row& r) { return r.boolean(0); }, index.name);
}

Result<bool> all_present(Connection& conn) {
    for (const KeptIndex& index : kKeptIndexes) {
        TAM_ASSIGN(bool present, is_present(conn, index));
        if (!present) return false;
    }
    return true;
}

}  // namespace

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

Result<std::vector<std::string>> missing_kept_indexes(Connection& conn) {
    std::vector<std::string> missing;
    for (const KeptIndex& index : kKeptIndexes) {
        TAM_ASSIGN(bool present, is_present(conn, index));
        if (!present) missing.emplace_back(index.name);
    }
    return missing;
}

Status install_kept_index(Connection& conn, std::string_view name) {
    for (const KeptIndex& index : kKeptIndexes) {
        if (index.name != name) continue;
        TAM_TRY(conn.execute("BEGIN IMMEDIATE"));
        Status st;
        if (auto made = conn.execute(index.create); !made.ok()) st = std::move(made).error();
        if (st.ok()) st = db_detail::commit_or_rollback(conn);
        if (!st.ok()) db_detail::rollback_quietly(conn);
        return st;
    }
    return AppError::db("no kept index is named " + std::string(name));
}

}  // namespace tamsorel
