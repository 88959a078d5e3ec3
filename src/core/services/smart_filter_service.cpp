/*
 * Checks and stores saved item filters on the library's database. A name is checked for its
 * characters, trimmed by the shared name rules and refused when empty; a query must read as an
 * item filter; a name held by another filter is refused. Name lookups run on a plain connection
 * and each write in its own transaction, so the duplicate check and the write are separate steps.
 * The stored query is the caller's text, not the parsed filter.
 */
#include "services/smart_filter_service.h"

#include "services/item_filter.h"
#include "services/name_rules.h"
#include "util/clock.h"
#include "util/ulid.h"
#include "util/unicode.h"

#include <optional>
#include <string>

namespace tamsorel {
namespace {

constexpr std::string_view kNameEmptyMessage = "スマートフィルタ名を入力してください";

// The characters are checked on the name as given, before stored_name trims it; a name that trims
// to nothing is refused with kNameEmptyMessage.
Result<std::string> checked_name(std::string_view name) {
    TAM_TRY(check_name_chars(name));
    std::string t = stored_name(name);
    if (t.empty()) return AppError::invalid_input(std::string(kNameEmptyMessage));
    return t;
}

AppError duplicate_name(const std::string& name) {
    return AppError::invalid_input("同名のスマートフィルタがあります: " + name);
}

// Yields the id of the filter that holds the name, or nullopt when none does; how names are
// compared is left to find_smart_filter_id_by_name.
Result<std::optional<std::string>> id_of_name(Library& library, const std::string& name) {
    return with_connection(library.db, [&](Connection& conn) { return find_smart_filter_id_by_name(conn, name); });
}

}  // namespace

Result<std::vector<SmartFilter>> smart_filters(Library& library) {
    return with_connection(library.db, [](Connection& conn) { return list_smart_filters(conn); });
}

Result<SmartFilter> create_smart_filter(Library& library, std::string_view name, std::string_view query) {
    TAM_ASSIGN(std::string trimmed, checked_name(name));
    // The parsed filter only serves as a check and is dropped; the reader's error text is appended
    // to the user's message.
    if (auto filter = item_filter_from_text(query); !filter.ok()) {
        return AppError::invalid_input("フィルタ条件が不正です: " + filter.error().text());
    }
    TAM_ASSIGN(std::optional<std::string> existing, id_of_name(library, trimmed));
    if (existing) return duplicate_name(trimmed);

    // The new filter keeps the query exactly as sent and starts with sort order 0.
    SmartFilter out{new_ulid(), std::move(trimmed), std::string(query), 0};
    const int64_t now = now_unix_seconds();
    TAM_TRY(with_transaction(library.db, [&](Connection& conn) {
        return insert_smart_filter(conn, out.id, out.name, out.query, now);
    }));
    return out;
}

Status rename_smart_filter(Library& library, std::string_view id, std::string_view name) {
    TAM_ASSIGN(std::string trimmed, checked_name(name));
    TAM_ASSIGN(std::optional<std::string> existing, id_of_name(library, trimmed));
    // A name held by this same filter is no conflict, so a filter can be renamed to its current
    // name.
    if (existing && *existing != id) return duplicate_name(trimmed);
    return with_transaction(library.db, [&](Connection& conn) { return update_smart_filter_name(conn, id, trimmed); });
}

Status delete_smart_filter(Library& library, std::string_view id) {
    return with_transaction(library.db, [&](Connection& conn) { return remove_smart_filter(conn, id); });
}

}  // namespace tamsorel
