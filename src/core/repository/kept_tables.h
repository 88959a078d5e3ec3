#pragma once
// Tables that triggers keep in step with the rows they follow (the tag counts, the untagged
// items): put in place, filled and marked at an open, all in one transaction.

#include "error/result.h"
#include "repository/database.h"

#include <cstdint>
#include <string_view>

namespace tamsorel {

struct KeptTable {
    std::string_view mark;         // the meta mark set once it is in place and filled
    std::string_view name_prefix;  // the name every object of it starts with ("_" and "%" are escaped)
    int64_t objects = 0;           // how many objects (table, indexes, triggers) it has
    std::string_view schema;       // CREATE ... IF NOT EXISTS statements of them all
    Status (*fill)(Connection&);   // fills the table from the rows as they are
};

// On a database without the mark, or without one of the objects: creates what is missing, fills
// the table and sets the mark, in one transaction (a crash half-way leaves no mark, and the next
// open starts again). A database with the mark and every object is left untouched.
Status install_kept_table(Connection& conn, const KeptTable& table);

}  // namespace tamsorel
