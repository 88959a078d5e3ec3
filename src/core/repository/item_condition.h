#pragma once
// The item filter as one SQL condition over `items` with positional parameters. Only fixed
// fragments and "?" lists go into the text; every value the user gave is bound. Search text
// reaches the full-text index only as one quoted phrase, so its query syntax (AND, NEAR, *,
// column filters) is never live.

#include "error/result.h"
#include "repository/database.h"
#include "repository/item_search.h"
#include "repository/tag_repository.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamsorel {

using SqlValue = std::variant<int64_t, std::string>;

struct SqlCondition {
    std::string text;               // the WHERE condition
    std::vector<SqlValue> params;   // in placeholder order
};

// `trash_index`: whether the trash test may be served by the partial indexes of live items.
// They pay off only when the trash test is the whole condition and the order follows one of
// them; otherwise the planner would walk one of them row by row into the table, ten times
// slower than a plain scan, so the test is written "+trashed_at ..." (the same test, which no
// index can serve).
SqlCondition build_item_condition(const ItemFilter& filter, bool trash_index = true);

// True when the filter adds nothing to the trash test.
bool only_trash_condition(const ItemFilter& filter);

// The search text as used: White_Space trimmed at both ends and NUL characters removed
// (SQLite would cut the pattern or the phrase at a NUL).
std::string search_text(std::string_view text);

// "%" + text with "\" -> "\\", then "%" -> "\%", then "_" -> "\_" + "%".
std::string like_pattern(std::string_view text);

// The text as one full-text phrase: a double quote, the text with every double quote doubled,
// a double quote.
std::string fts_phrase(std::string_view text);

// Binds `params` to ?1..?n.
Status bind_params(Statement& stmt, const std::vector<SqlValue>& params);

}  // namespace tamsorel
