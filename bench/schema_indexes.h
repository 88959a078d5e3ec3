// The live items' import and creation order indexes as the schema makes them, for a copy of a
// database that stands for a library from before the program kept them with more columns.
#pragma once

#include "fixture_library.h"
#include "repository/database.h"

#include <string>

namespace tamsorel::bench {

// Makes both again as the schema does (the next open makes them again as kept).
inline void make_schema_order_indexes(Connection& conn) {
    for (const char* index : {"idx_items_imported ON items(imported_at)", "idx_items_created ON items(created_at)"}) {
        const std::string text(index);
        must(conn.execute("DROP INDEX IF EXISTS " + text.substr(0, text.find(' '))));
        must(conn.execute("CREATE INDEX " + text + " WHERE trashed_at IS NULL"));
    }
}

}  // namespace tamsorel::bench
