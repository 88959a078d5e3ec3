/*
 * Reads and writes single rows of the meta table by key, with bound parameters; marks and values
 * share the table, a mark being any row under its key, and set_meta_mark writes "1" through
 * set_meta_value.
 */
#include "repository/meta_repository.h"

namespace tamsorel {

Result<bool> has_meta_mark(Connection& conn, std::string_view key) {
    TAM_ASSIGN(Statement stmt, conn.cached("SELECT value FROM meta WHERE key = ?1"));
    TAM_TRY(stmt.bind(1, key));
    return stmt.step();
}

Status set_meta_mark(Connection& conn, std::string_view key) { return set_meta_value(conn, key, "1"); }

Result<std::optional<std::string>> read_meta_value(Connection& conn, std::string_view key) {
    return conn.query_optional<std::string>("SELECT value FROM meta WHERE key = ?1",
                                            [](const Row& row) { return row.text(0); }, key);
}

// The upsert on the primary key keeps one row per key: a second call replaces the value instead of
// failing.
Status set_meta_value(Connection& conn, std::string_view key, std::string_view value) {
    TAM_TRY(conn.execute("INSERT INTO meta(key, value) VALUES (?1, ?2)\n"
                         "             ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                         key, value));
    return {};
}

Status remove_meta_value(Connection& conn, std::string_view key) {
    TAM_TRY(conn.execute("DELETE FROM meta WHERE key = ?1", key));
    return {};
}

}  // namespace tamsorel
