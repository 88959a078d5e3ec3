#include "services/library_content/refresh.h"

#include "library/stored_files.h"
#include "metadata/text_files.h"
#include "repository/database.h"
#include "repository/fts_repository.h"
#include "repository/item_repository.h"
#include "util/blake3_hash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <utility>

namespace tamsorel {
namespace {

// Rows read per step of a refresh that lets go of the library between steps: small enough
// that a command waiting for the lock waits a few milliseconds at most.
constexpr int64_t kRefreshBatch = 2000;

// What a stored file looks like now, when it differs from its row.
struct FileChange {
    StoredPath at;
    int64_t size = 0;
    int64_t modified_at = 0;
};

// The file's new content, read before any lock is taken.
struct NewContent {
    std::string hash;
    bool text = false;
    std::string body;
    std::string excerpt;
};

// The item's stored file if its size or modification time no longer matches the row; nullopt
// when it is unchanged, missing or unreachable (or its name could point outside the library).
// `root_fd` is the library folder, opened once for a whole pass.
std::optional<FileChange> detect_change(const std::filesystem::path& root, int root_fd, const Item& item) {
    auto at = stored_item_file(root, item.id, item.trashed_at.has_value(), item.file_name);
    if (!at.ok()) return std::nullopt;
    // A file reached through a link is not this item's: it is passed over like a missing one.
    const UniqueFd fd = open_beneath(root_fd, at->relative, O_PATH);
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::nullopt;
    FileChange change{std::move(at).value(), static_cast<int64_t>(st.st_size), 0};
    // A time before the epoch says nothing: the size alone decides, and the row keeps its time.
    change.modified_at = st.st_mtim.tv_sec < 0 ? item.modified_at : static_cast<int64_t>(st.st_mtim.tv_sec);
    if (change.modified_at == item.modified_at && change.size == item.size) return std::nullopt;
    return change;
}

// Hashes the changed file and, for a text item, reads its text; nullopt when it cannot be
// hashed (the row then stays as it was).
std::optional<NewContent> read_new_content(const Item& item, const FileChange& change) {
    auto file = open_stored_file(change.at);
    if (!file.ok()) return std::nullopt;
    auto hash = blake3_fd_hex(file->get(), kHashReadSize);
    if (!hash.ok()) return std::nullopt;
    NewContent content;
    content.hash = std::move(hash).value();
    content.text = indexes_text_body(item.kind, item.ext);
    if (content.text) {
        content.body = read_text_body_or_empty(change.at);
        content.excerpt = make_excerpt(content.body);
    }
    return content;
}

// The writes of one changed item; the caller holds the transaction.
Status write_new_content(Connection& conn, const Item& item, const FileChange& change, const NewContent& content) {
    TAM_TRY(update_item_content(conn, item.id, change.size, content.hash, content.excerpt, change.modified_at));
    if (!content.text) return ok_status();
    TAM_ASSIGN(std::string memo, read_item_memo(conn, item.id));
    return update_fts_row(conn, item.id, item.display_name, item.file_name, memo, content.body);
}

Item updated_item(Item item, const FileChange& change, NewContent& content) {
    item.size = change.size;
    item.modified_at = change.modified_at;
    item.excerpt = std::move(content.excerpt);
    return item;
}

Result<std::vector<Item>> refresh_items(Library& library, std::vector<Item> items) {
    std::vector<Item> changed;
    const UniqueFd root_fd = open_stored({library.root, ""}, O_PATH | O_DIRECTORY);
    for (auto& item : items) {
        auto change = detect_change(library.root, root_fd.get(), item);
        if (!change) continue;
        auto content = read_new_content(item, *change);
        if (!content) continue;
        TAM_TRY(with_transaction(library.db,
                                 [&](Connection& conn) { return write_new_content(conn, item, *change, *content); }));
        changed.push_back(updated_item(std::move(item), *change, *content));
    }
    return changed;
}

// One changed item found by a stepped refresh, between its batch and its write.
struct PendingChange {
    Item item;
    FileChange change;
};

}  // namespace

Result<std::vector<Item>> refresh_changed_items(Library& library) {
    TAM_ASSIGN(std::vector<Item> items,
               with_connection(library.db, [](Connection& conn) { return list_items(conn); }));
    return refresh_items(library, std::move(items));
}

Result<std::vector<Item>> refresh_changed_items(Library& library, const std::vector<std::string>& ids) {
    TAM_ASSIGN(std::vector<Item> items, with_connection(library.db, [&](Connection& conn) -> Result<std::vector<Item>> {
        std::vector<Item> found;
        for (const auto& id : ids) {
            TAM_ASSIGN(std::optional<Item> item, get_item(conn, id));
            if (item) found.push_back(std::move(*item));
        }
        return found;
    }));
    return refresh_items(library, std::move(items));
}

Stepped<std::vector<Item>> refresh_changed_items_in_steps(const LibraryStep& locked) {
    std::filesystem::path root;
    std::vector<Item> changed;
    int64_t after = 0;
    for (;;) {
        Result<std::vector<Item>> batch = std::vector<Item>();
        if (!locked([&](Library& library) {
                root = library.root;
                batch = with_connection(library.db, [&](Connection& conn) {
                    return item_batch(conn, after, kRefreshBatch, after);
                });
            }))
            return kGone;
        if (!batch.ok()) return std::move(batch).error();
        if (batch->empty()) break;

        // The files are looked at and read with no lock held.
        std::vector<PendingChange> pending;
        const UniqueFd root_fd = open_stored({root, ""}, O_PATH | O_DIRECTORY);
        for (auto& item : *batch) {
            if (auto change = detect_change(root, root_fd.get(), item)) {
                pending.push_back({std::move(item), std::move(*change)});
            }
        }
        for (auto& p : pending) {
            auto content = read_new_content(p.item, p.change);
            if (!content) continue;
            Result<bool> written = false;
            if (!locked([&](Library& library) {
                    written = with_transaction(library.db, [&](Connection& conn) -> Result<bool> {
                        // A command may have changed the item since its batch was read (a note
                        // saved, a rename, a move to the trash): its own write holds then.
                        TAM_ASSIGN(std::optional<Item> now, get_item(conn, p.item.id));
                        if (!now || *now != p.item) return false;
                        TAM_TRY(write_new_content(conn, p.item, p.change, *content));
                        return true;
                    });
                }))
                return kGone;
            if (!written.ok()) return std::move(written).error();
            if (*written) changed.push_back(updated_item(std::move(p.item), p.change, *content));
        }
    }
    return std::optional<std::vector<Item>>(std::move(changed));
}

}  // namespace tamsorel
