/*
 * Puts one trigger-kept table in place: the meta mark and a count of schema objects named with its
 * prefix decide whether the schema script, the fill and the mark run, together in one transaction.
 */
#include "repository/kept_tables.h"

#include "repository/meta_repository.h"

#include <string>

namespace tamsorel {

Status install_kept_table(Connection& conn, const KeptTable& table) {
    TAM_ASSIGN(bool marked, has_meta_mark(conn, table.mark));
    std::string pattern;
    // Escapes LIKE's wildcards and the escape character, then adds '%': a prefix "tag_x" becomes
    // "tag\_x%", which matches only names that start with it literally.
    for (const char c : table.name_prefix) {
        if (c == '_' || c == '%' || c == '\\') pattern.push_back('\\');
        pattern.push_back(c);
    }
    pattern.push_back('%');
    // All of them there (a repair by hand may have dropped one).
    TAM_ASSIGN(int64_t objects,
               conn.query_one<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE ?1 ESCAPE '\\'",
                                       [](const Row& r) { return r.i64(0); }, pattern));
    if (marked && objects == table.objects) return {};
    TAM_TRY(conn.execute("BEGIN IMMEDIATE"));
    Status st = conn.execute_script(table.schema);
    if (st.ok()) st = table.fill(conn);
    if (st.ok()) st = set_meta_mark(conn, table.mark);
    if (st.ok()) st = db_detail::commit_or_rollback(conn);
    if (!st.ok()) db_detail::rollback_quietly(conn);
    return st;
}

}  // namespace tamsorel
