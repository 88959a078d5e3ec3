#include "services/item_query.h"

#include "library/paths.h"
#include "library/stored_files.h"
#include "repository/item_search.h"
#include "repository/tag_repository.h"
#include "util/unicode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel {
namespace {

// The thumbnail folder, opened once for the tests of a whole list (each test is then one
// fstatat on a short name instead of a walk down the whole path).
class ThumbFolder {
public:
    explicit ThumbFolder(const std::filesystem::path& root)
        : root_(root), fd_(open_stored(stored_area(root, kThumbsDirName), O_PATH | O_DIRECTORY)) {}

    // The thumbnail's path when it names an existing regular file; a link (there, or at the
    // folder) is no thumbnail: it would show whatever it points to.
    std::optional<std::string> find(const std::string& id) const {
        if (fd_.get() < 0 || !is_plain_component(id)) return std::nullopt;
        const std::string name = id + ".webp";
        struct stat st {};
        if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        auto path = thumb_path(root_, id);
        if (!path.ok()) return std::nullopt;
        return to_valid_utf8(path->native());
    }

private:
    const std::filesystem::path& root_;
    UniqueFd fd_;
};

struct RawPage {
    std::vector<Item> items;
    int64_t total = 0;
    std::vector<ItemTagPair> pairs;
};

// The filter with its search text in NFC, the form names and the full-text index are stored
// in, so a text typed composed finds names written decomposed and the other way round.
std::optional<ItemFilter> with_nfc_text(const ItemFilter& filter) {
    if (!filter.text || is_nfc(*filter.text)) return std::nullopt;
    ItemFilter out = filter;
    out.text = to_nfc(*filter.text);
    return out;
}

Status load_page_tags(Connection& conn, RawPage& raw) {
    std::vector<std::string> ids;
    ids.reserve(raw.items.size());
    for (const auto& item : raw.items) ids.push_back(item.id);
    TAM_ASSIGN(raw.pairs, load_item_tag_pairs(conn, ids));
    return {};
}

// The views of the page, each with its tag ids; the thumbnail tests need no database lock.
std::vector<ItemView> page_views(const Library& library, RawPage& raw) {
    std::map<std::string, std::vector<std::string>> tags_by_item;
    for (auto& pair : raw.pairs) tags_by_item[pair.item_id].push_back(std::move(pair.tag_id));

    std::vector<ItemView> views;
    views.reserve(raw.items.size());
    const ThumbFolder thumbs(library.root);
    for (auto& item : raw.items) {
        std::vector<std::string> tags;
        if (auto it = tags_by_item.find(item.id); it != tags_by_item.end()) tags = std::move(it->second);
        std::optional<std::string> thumb = thumbs.find(item.id);
        views.push_back(ItemView{std::move(item), std::move(thumb), std::move(tags)});
    }
    return views;
}

}  // namespace

Result<ItemQueryPage> query_items(Library& library, const ItemFilter& given, SortKey sort, int64_t limit,
                                  int64_t offset) {
    const std::optional<ItemFilter> normalized = with_nfc_text(given);
    const ItemFilter& filter = normalized ? *normalized : given;
    TAM_ASSIGN(RawPage raw, with_connection(library.db, [&](Connection& conn) -> Result<RawPage> {
        RawPage out;
        TAM_ASSIGN(ItemSearchPage found, search_items(conn, filter, sort, limit, offset));
        out.items = std::move(found.items);
        out.total = found.total;
        TAM_TRY(load_page_tags(conn, out));
        return out;
    }));
    ItemQueryPage page;
    page.total = raw.total;
    page.items = page_views(library, raw);
    return page;
}

Result<std::optional<std::vector<ItemView>>> query_item_page(Library& library, const ItemFilter& given, SortKey sort,
                                                             int64_t limit, int64_t offset,
                                                             const std::function<bool()>& stop) {
    const std::optional<ItemFilter> normalized = with_nfc_text(given);
    const ItemFilter& filter = normalized ? *normalized : given;
    TAM_ASSIGN(std::optional<RawPage> raw, with_connection(library.db, [&](Connection& conn) -> Result<std::optional<RawPage>> {
        const StopWhen stop_when(conn, stop);
        RawPage out;
        Result<std::vector<Item>> items = search_page(conn, filter, sort, limit, offset);
        if (stop_when.stopped()) return std::optional<RawPage>();
        TAM_TRY(items);
        out.items = std::move(*items);
        TAM_TRY(load_page_tags(conn, out));
        return std::optional<RawPage>(std::move(out));
    }));
    if (!raw) return std::optional<std::vector<ItemView>>();
    return std::optional<std::vector<ItemView>>(page_views(library, *raw));
}

Result<std::optional<int64_t>> count_query_items(Library& library, const ItemFilter& given,
                                                 const std::function<bool()>& stop) {
    const std::optional<ItemFilter> normalized = with_nfc_text(given);
    const ItemFilter& filter = normalized ? *normalized : given;
    return with_connection(library.db, [&](Connection& conn) -> Result<std::optional<int64_t>> {
        const StopWhen stop_when(conn, stop);
        Result<int64_t> n = count_matches(conn, filter);
        if (stop_when.stopped()) return std::optional<int64_t>();
        TAM_TRY(n);
        return std::optional<int64_t>(*n);
    });
}

std::vector<ItemView> build_item_views(const Library& library, std::vector<Item> items,
                                       const std::map<std::string, std::vector<std::string>>& tags_by_item) {
    std::vector<ItemView> views;
    views.reserve(items.size());
    const ThumbFolder thumbs(library.root);
    for (auto& item : items) {
        std::vector<std::string> tags;
        if (auto it = tags_by_item.find(item.id); it != tags_by_item.end()) tags = it->second;
        std::optional<std::string> thumb = thumbs.find(item.id);
        views.push_back(ItemView{std::move(item), std::move(thumb), std::move(tags)});
    }
    return views;
}

}  // namespace tamsorel
