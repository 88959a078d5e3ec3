// The permanent delete of one item as the program ran it item by item, before it deleted a
// batch in one statement a table: the reference of what a delete cost before.
#pragma once

#include "fixture_library.h"
#include "repository/database.h"

#include <string_view>

namespace tamsorel::bench {

inline void delete_item_as_before(Connection& conn, std::string_view id) {
    must(conn.execute("DELETE FROM items_fts WHERE rowid IN\n"
                      "             (SELECT rowid FROM items_fts_map WHERE item_id = ?1)",
                      id));
    must(conn.execute("DELETE FROM items WHERE id = ?1", id));
}

}  // namespace tamsorel::bench
