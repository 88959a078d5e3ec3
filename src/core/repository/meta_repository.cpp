#include "repository/meta_repository.h"

namespace tamsorel {

Result<bool> has_meta_mark(Connection& conn, std::string_view key) {
    TAM_ASSIGN(Statement stmt, conn.cached("SELECT value FROM meta WHERE key = ?1"));
    TAM_TRY(stmt.bind(1, key));
    return stmt.step();
}

Status set_meta_mark(Connection& conn, std::string_view key) {
    TAM_TRY(conn.execute("INSERT INTO meta(key, value) VALUES (?1, '1')\n"
                         "             ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                         key));
    return {};
}

}  // namespace tamsorel
