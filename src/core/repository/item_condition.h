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
#include <optional>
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

// How a search text of three characters or more is tested. While every item has its full-text
// entry, which holds its name, the three find the same items (the index folds case at least as
// far as LIKE does); only the first is exact for an item whose entry is missing.
enum class TextTest {
    NameOrIndex,  // its name by LIKE, or its full-text entry
    IndexList,    // its id among the full-text matches: SQLite may start from the matches
    IndexProbe,   // its own full-text rowid among the matches, looked up per row (a walk of an
                  // order's index stops at the page, whatever the number of matches)
};

// Which indexes the condition lets SQLite use. Each test is the same either way; a test written
// "+column ..." is one that no index can serve, which steers the planner to another plan:
// - `trash`: the indexes of the trash test ("trashed_at IS NULL" / "IS NOT NULL");
// - `kind`: the kind index ("kind IN (...)");
// - `text`: the form of the text test;
// - `modified`: the indexes of the modification time ("modified_at >= ?", "modified_at < ?");
// - `created`: the indexes of the creation time;
// - `tag_list`, `id_list`, `untagged_list`: the tags' items, the ids and the live untagged items
//   as lists SQLite may start from ("id IN (...)"); without, each row is looked up in them (the
//   untagged test is then the row's own item-tag rows, as in the trash).
// - `trash_list`: the trash test as the row's place among the trashed items' index ("+rowid
//   IN" / "NOT IN" a list of them), which a walk along an index of every item answers from the
//   index entry, where the test of the column reads every row it passes.
// The defaults are the plain text. The page plan chooses per statement (page_plan.h).
struct IndexUse {
    bool trash = true;
    bool kind = true;
    TextTest text = TextTest::NameOrIndex;
    bool modified = true;
    bool created = true;
    bool tag_list = true;
    bool id_list = true;
    bool untagged_list = true;
    bool trash_list = false;
};

// " AND <column> >= ? AND <column> < ?" for the ends the range has, with their values.
SqlCondition time_range_test(std::string_view column, const std::optional<int64_t>& from,
                             const std::optional<int64_t>& to);

// The full-text condition of a search text of three characters or more, for one fixed text
// test: its SQL (" AND ...") and parameters.
SqlCondition text_condition(std::string_view text, TextTest test);

// Whether the search text, as used, is long enough for the full-text index (three characters).
bool uses_full_text(std::string_view text);

SqlCondition build_item_condition(const ItemFilter& filter, IndexUse use = {});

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
