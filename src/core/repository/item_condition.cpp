/*
 * Builds the WHERE text of item queries and its positional parameters from an ItemFilter. Each
 * part after the trash test is appended as " AND ...", and its values are pushed in the same order
 * as its "?" marks, so bind_params can bind them by position. The IndexUse flags choose, part by
 * part, between a plain column test that SQLite may answer from an index and a unary-plus form
 * such as +kind that keeps it from using one. For tags and text they choose between set-based and
 * per-row subqueries. Search text shorter than three characters is matched with LIKE, longer text
 * through the full-text map.
 */
#include "repository/item_condition.h"

#include "repository/sql_lists.h"
#include "util/concat.h"
#include "util/unicode.h"

#include <set>

namespace tamsorel {
namespace {

// " AND <column> IN (" + list + ")" with one "?" per value, or, for a long list, one
// parameter holding the values as a JSON array.
void append_in_list(SqlCondition& c, std::string_view column, const std::vector<std::string>& values) {
    c.text += " AND ";
    c.text += column;
    // Past kMaxInlineListLength the list becomes a single JSON parameter, so the number of bound
    // parameters stays at one however many values there are.
    if (values.size() > kMaxInlineListLength) {
        c.text += " IN (SELECT value FROM json_each(?))";
        c.params.emplace_back(json_list(values));
        return;
    }
    c.text += " IN (";
    c.text += placeholders(values.size());
    c.text += ")";
    for (const auto& v : values) c.params.emplace_back(v);
}

}  // namespace

std::string search_text(std::string_view text) {
    std::string out;
    // Trims white space first, then drops every NUL byte; e.g. "  ab\0c " becomes "abc".
    for (char ch : trim_white_space(text)) {
        if (ch != '\0') out.push_back(ch);
    }
    return out;
}

std::string like_pattern(std::string_view text) {
    std::string out = "%";
    for (char ch : text) {
        // Backslash, % and _ are escaped to match the statements' ESCAPE '\\', so they match
        // themselves; e.g. 50%_off becomes %50\%\_off%.
        if (ch == '\\' || ch == '%' || ch == '_') out.push_back('\\');
        out.push_back(ch);
    }
    out.push_back('%');
    return out;
}

std::string fts_phrase(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // Doubling each inner quote keeps the text one FTS5 phrase; e.g. a"b becomes "a""b".
        if (ch == '"') out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
    return out;
}

// Counts characters, not bytes. Three is the shortest text a trigram index can match.
bool uses_full_text(std::string_view text) { return count_chars(text) >= 3; }

// Half-open range: `from` inclusive, `to` exclusive. With neither bound the condition is empty.
SqlCondition time_range_test(std::string_view column, const std::optional<int64_t>& from,
                             const std::optional<int64_t>& to) {
    SqlCondition c;
    if (from) {
        c.text += concat(" AND ", column, " >= ?");
        c.params.emplace_back(*from);
    }
    if (to) {
        c.text += concat(" AND ", column, " < ?");
        c.params.emplace_back(*to);
    }
    return c;
}

SqlCondition text_condition(std::string_view text, TextTest test) {
    SqlCondition c;
    switch (test) {
    case TextTest::NameOrIndex:
        c.text =
            " AND (display_name LIKE ? ESCAPE '\\' OR id IN (\n"
            "                        SELECT item_id FROM items_fts_map WHERE rowid IN (\n"
            "                            SELECT rowid FROM items_fts WHERE items_fts MATCH ?)))";
        c.params.emplace_back(like_pattern(text));
        break;
    case TextTest::IndexList:
        c.text = " AND id IN (SELECT item_id FROM items_fts_map WHERE rowid IN ("
                 "SELECT rowid FROM items_fts WHERE items_fts MATCH ?))";
        break;
    case TextTest::IndexProbe:
        // "+m.rowid": the matches are a list to look in, never one map lookup per match for
        // each row (which SQLite would otherwise choose once it turns the test into a join).
        c.text = " AND EXISTS (SELECT 1 FROM items_fts_map m WHERE m.item_id = items.id AND +m.rowid IN ("
                 "SELECT rowid FROM items_fts WHERE items_fts MATCH ?))";
        break;
    }
    // The phrase is pushed last, because in NameOrIndex the LIKE mark comes first and the MATCH
    // mark second.
    c.params.emplace_back(fts_phrase(text));
    return c;
}

SqlCondition build_item_condition(const ItemFilter& f, IndexUse use) {
    SqlCondition c;
    // The trash test has no leading AND, so every later part can begin with " AND ".
    if (use.trash_list) {
        c.text = f.in_trash ? "+items.rowid IN (SELECT rowid FROM items INDEXED BY idx_items_trashed"
                              " WHERE trashed_at IS NOT NULL)"
                            : "+items.rowid NOT IN (SELECT rowid FROM items INDEXED BY idx_items_trashed"
                              " WHERE trashed_at IS NOT NULL)";
    } else if (use.trash) {
        c.text = f.in_trash ? "trashed_at IS NOT NULL" : "trashed_at IS NULL";
    } else {
        c.text = f.in_trash ? "+trashed_at IS NOT NULL" : "+trashed_at IS NULL";
    }

    if (!f.kinds.empty()) {
        std::vector<std::string> words;
        words.reserve(f.kinds.size());
        for (ItemKind k : f.kinds) words.emplace_back(item_kind_word(k));
        append_in_list(c, use.kind ? "kind" : "+kind", words);
    }
    if (f.has_location) c.text += " AND latitude IS NOT NULL AND longitude IS NOT NULL";
    if (f.modified_from) {
        c.text += use.modified ? " AND modified_at >= ?" : " AND +modified_at >= ?";
        c.params.emplace_back(*f.modified_from);
    }
    if (f.modified_to) {
        c.text += use.modified ? " AND modified_at < ?" : " AND +modified_at < ?";
        c.params.emplace_back(*f.modified_to);
    }
    if (f.created_from) {
        c.text += use.created ? " AND created_at >= ?" : " AND +created_at >= ?";
        c.params.emplace_back(*f.created_from);
    }
    if (f.created_to) {
        c.text += use.created ? " AND created_at < ?" : " AND +created_at < ?";
        c.params.emplace_back(*f.created_to);
    }
    if (f.ids) {
        if (f.ids->empty()) {
            // An empty id list matches nothing: " AND 0" is false for every row.
            c.text += " AND 0";
        } else {
            append_in_list(c, use.id_list ? "id" : "+id", *f.ids);
        }
    }
    if (f.untagged_only) {
        // The live untagged items are kept in a table of their own (untagged_items.h); in the
        // trash, or row by row, the item's own item-tag rows are looked up.
        c.text += f.in_trash || !use.untagged_list ? " AND NOT EXISTS (SELECT 1 FROM item_tags WHERE item_id = items.id)"
                                           : " AND id IN (SELECT item_id FROM untagged_items)";
    }
    if (!f.tag_ids.empty()) {
        SqlCondition inner;
        append_in_list(inner, "tag_id", f.tag_ids);
        // inner.text is " AND tag_id IN (...)"
        // A tag id given twice is still one tag the item must carry.
        const std::set<std::string_view> distinct(f.tag_ids.begin(), f.tag_ids.end());
        if (use.tag_list) {
            c.text += " AND id IN (SELECT item_id FROM item_tags WHERE";
            // substr(4) drops " AND" and leaves " tag_id IN (...)" to follow WHERE.
            c.text += inner.text.substr(4);
            c.text += " GROUP BY item_id";
            // The item qualifies when its count of distinct matching tags equals the number of
            // distinct ids given; e.g. ids a, a, b need 2. Or needs any one tag, which the IN
            // already ensures.
            if (f.tag_mode == TagMode::And) {
                c.text += " HAVING COUNT(DISTINCT tag_id) = ";
                c.text += std::to_string(distinct.size());
            }
            c.text += ")";
        } else {
            // The row's own pairs of those tags, read by the pair key (a scalar subquery, which
            // SQLite never turns into a join to start from).
            c.text += " AND (SELECT COUNT(DISTINCT tag_id) FROM item_tags WHERE item_id = items.id AND";
            c.text += inner.text.substr(4);
            c.text += ") >= ";
            // Or asks for at least one of the tags; And asks for all the distinct ones.
            c.text += f.tag_mode == TagMode::And ? std::to_string(distinct.size()) : "1";
        }
        for (auto& p : inner.params) c.params.push_back(std::move(p));
    }
    if (f.text) {
        std::string text = search_text(*f.text);
        if (!text.empty()) {
            if (!uses_full_text(text)) {
                c.text += " AND display_name LIKE ? ESCAPE '\\'";
                c.params.emplace_back(like_pattern(text));
            } else {
                SqlCondition t = text_condition(text, use.text);
                c.text += t.text;
                for (auto& p : t.params) c.params.push_back(std::move(p));
            }
        }
    }
    return c;
}

Status bind_params(Statement& stmt, const std::vector<SqlValue>& params) {
    int index = 0;
    for (const auto& p : params) {
        // SQLite parameters are 1-based, so the index is raised before each bind; any value that
        // is not int64_t is bound as a string.
        ++index;
        if (const auto* i = std::get_if<int64_t>(&p)) {
            TAM_TRY(stmt.bind(index, *i));
        } else {
            TAM_TRY(stmt.bind(index, std::get<std::string>(p)));
        }
    }
    return {};
}

}  // namespace tamsorel
