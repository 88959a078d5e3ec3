#include "services/library_content/nfc_names.h"

#include "library/stored_files.h"
#include "metadata/text_files.h"
#include "repository/fts_repository.h"
#include "repository/item_repository.h"
#include "repository/meta_repository.h"
#include "repository/tag_repository.h"
#include "util/unicode.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

// Bodies held for one transaction at most, so a batch of large text files stays bounded.
constexpr std::size_t kBatchBodyBytes = 32 * 1024 * 1024;

// How tag names are told apart: in NFC, ASCII letters without regard to case (COLLATE NOCASE).
std::string tag_name_key(std::string_view name) {
    std::string key = to_nfc(name);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// Runs `work` for each element of `todo` in transactions of at most `batch` elements.
template <class T, class Work>
Status in_batches(Library& library, const std::vector<T>& todo, std::size_t batch, Work work) {
    for (std::size_t start = 0; start < todo.size(); start += batch) {
        const std::size_t end = std::min(todo.size(), start + batch);
        TAM_TRY(with_transaction(library.db, [&](Connection& conn) -> Status {
            for (std::size_t i = start; i < end; ++i) TAM_TRY(work(conn, todo[i]));
            return {};
        }));
    }
    return {};
}

// Tags whose names are one name in NFC, oldest first; only sets with something to do.
Status normalize_tags(Library& library, std::size_t batch) {
    TAM_ASSIGN(std::vector<TagAge> tags,
               with_connection(library.db, [](Connection& conn) { return list_tags_by_age(conn); }));
    std::map<std::string, std::vector<TagAge>> by_name;
    std::vector<std::string> keys;  // in the order of each set's oldest tag
    for (auto& tag : tags) {
        auto [it, added] = by_name.try_emplace(tag_name_key(tag.name));
        if (added) keys.push_back(it->first);
        it->second.push_back(std::move(tag));
    }
    std::vector<const std::vector<TagAge>*> todo;
    for (const auto& key : keys) {
        const auto& same = by_name[key];
        if (same.size() > 1 || !is_nfc(same.front().name)) todo.push_back(&same);
    }
    return in_batches(library, todo, batch, [](Connection& conn, const std::vector<TagAge>* same) -> Status {
        const TagAge& kept = same->front();
        // As the tag merge does: the items of each younger tag get the oldest, then it goes.
        for (std::size_t i = 1; i < same->size(); ++i) {
            TAM_TRY(copy_item_tags(conn, (*same)[i].id, kept.id));
            TAM_TRY(remove_tag(conn, (*same)[i].id));
        }
        if (!is_nfc(kept.name)) TAM_TRY(update_tag_name(conn, kept.id, to_nfc(kept.name)));
        return {};
    });
}

// A tag group or smart filter: its id and its name.
struct Named {
    std::string id;
    std::string name;
};

// Gives each name its NFC form, unless `holder_of` finds another id holding that name already
// (the name then stays as it was: two groups or two filters are never merged).
template <class HolderOf, class Rename>
Status normalize_names(Library& library, const std::vector<Named>& named, std::size_t batch, HolderOf holder_of,
                       Rename rename) {
    std::vector<Named> todo;
    for (const auto& n : named) {
        if (!is_nfc(n.name)) todo.push_back({n.id, to_nfc(n.name)});
    }
    return in_batches(library, todo, batch, [&](Connection& conn, const Named& n) -> Status {
        TAM_ASSIGN(std::optional<std::string> holder, holder_of(conn, n.name));
        if (holder && *holder != n.id) return {};
        return rename(conn, n.id, n.name);
    });
}

Status normalize_group_names(Library& library, std::size_t batch) {
    TAM_ASSIGN(std::vector<TagGroup> groups,
               with_connection(library.db, [](Connection& conn) { return list_tag_groups(conn); }));
    std::vector<Named> named;
    for (auto& g : groups) named.push_back({std::move(g.id), std::move(g.name)});
    return normalize_names(
        library, named, batch,
        [](Connection& conn, const std::string& name) -> Result<std::optional<std::string>> {
            TAM_ASSIGN(std::optional<TagGroup> group, find_tag_group_by_name(conn, name));
            if (!group) return std::optional<std::string>();
            return std::optional<std::string>(std::move(group->id));
        },
        [](Connection& conn, const std::string& id, const std::string& name) -> Status {
            TAM_TRY(update_tag_group_name(conn, id, name));
            return {};
        });
}

Status normalize_filter_names(Library& library, std::size_t batch) {
    TAM_ASSIGN(std::vector<SmartFilter> filters,
               with_connection(library.db, [](Connection& conn) { return list_smart_filters(conn); }));
    std::vector<Named> named;
    for (auto& f : filters) named.push_back({std::move(f.id), std::move(f.name)});
    return normalize_names(library, named, batch, find_smart_filter_id_by_name, update_smart_filter_name);
}

// One item whose row or full-text row is written again.
struct ItemFix {
    Item item;          // as read, its display name already in NFC
    std::string body;   // its text (empty for an item that is not indexed with one)
};

Status write_item_fixes(Library& library, const std::vector<ItemFix>& fixes) {
    if (fixes.empty()) return {};
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        for (const auto& fix : fixes) {
            const Item& item = fix.item;
            TAM_TRY(update_item_names(conn, item.id, item.display_name, item.file_name));
            TAM_ASSIGN(std::string memo, read_item_memo(conn, item.id));
            // An item without its map row (a damaged index) gets a new one, as the text fill does.
            TAM_ASSIGN(bool mapped, has_fts_entry(conn, item.id));
            if (mapped) {
                TAM_TRY(update_fts_row(conn, item.id, item.display_name, item.file_name, memo, fix.body));
            } else {
                TAM_TRY(insert_fts_entry(conn, FtsRow{item.id, item.display_name, item.file_name, memo, fix.body}));
            }
        }
        return {};
    });
}

Status normalize_items(Library& library, std::size_t batch) {
    int64_t after = 0;
    for (;;) {
        TAM_ASSIGN(std::vector<Item> items, with_connection(library.db, [&](Connection& conn) {
                       return item_batch(conn, after, static_cast<int64_t>(batch), after);
                   }));
        if (items.empty()) return {};
        // The files are read with no lock held; the writes of the batch are one transaction
        // (or more, when the bodies read are large).
        std::vector<ItemFix> fixes;
        std::size_t body_bytes = 0;
        for (auto& item : items) {
            bool stale = !is_nfc(item.display_name) || !is_nfc(item.file_name);
            std::string body;
            if (indexes_text_body(item.kind, item.ext)) {
                auto path = stored_item_file(library.root, item.id, item.trashed_at.has_value(), item.file_name);
                if (path.ok()) body = read_text_body_or_empty(*path);
                stale = stale || !is_nfc(body);
            }
            if (!stale) continue;
            item.display_name = to_nfc(item.display_name);
            body_bytes += body.size();
            fixes.push_back({std::move(item), std::move(body)});
            if (body_bytes > kBatchBodyBytes) {
                TAM_TRY(write_item_fixes(library, fixes));
                fixes.clear();
                body_bytes = 0;
            }
        }
        TAM_TRY(write_item_fixes(library, fixes));
    }
}

}  // namespace

Status backfill_nfc_names(Library& library, std::size_t batch_size) {
    const std::size_t batch = std::max<std::size_t>(batch_size, 1);
    TAM_ASSIGN(bool done, with_connection(library.db, [](Connection& conn) {
                   return has_meta_mark(conn, kNamesNfcBackfilledMark);
               }));
    if (done) return {};
    TAM_TRY(normalize_tags(library, batch));
    TAM_TRY(normalize_group_names(library, batch));
    TAM_TRY(normalize_filter_names(library, batch));
    TAM_TRY(normalize_items(library, batch));
    return with_transaction(library.db, [](Connection& conn) { return set_meta_mark(conn, kNamesNfcBackfilledMark); });
}

}  // namespace tamsorel
