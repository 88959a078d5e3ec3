#include "library/uncommitted_folders.h"

#include "library/paths.h"
#include "library/stored_files.h"
#include "repository/item_repository.h"
#include "util/file_io.h"
#include "util/ulid.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel {
namespace {

// Written beside the list and renamed over it, so a rewrite is never seen half done.
constexpr std::string_view kRewriteName = ".uncommitted-folders.new";
// Far more than any import lists at once; a larger file is not this program's.
constexpr std::size_t kListMaxBytes = 16u * 1024 * 1024;

StoredPath list_path(const std::filesystem::path& root) { return {root, std::string(kUncommittedFoldersFileName)}; }

// An item id as new_ulid writes it; anything else in the list (a line cut short) is passed over.
bool is_item_id(std::string_view line) {
    if (line.size() != 26) return false;
    for (const char c : line) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// The ids of the list, nullopt when there is none.
Result<std::optional<std::vector<std::string>>> read_list(const std::filesystem::path& root) {
    if (stored_kind(list_path(root)) == StoredKind::Missing) return std::optional<std::vector<std::string>>();
    TAM_ASSIGN(std::string text, read_stored_file(list_path(root), kListMaxBytes));
    std::vector<std::string> ids;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (is_item_id(line)) ids.emplace_back(line);
        start = end + 1;
    }
    return std::optional(std::move(ids));
}

std::string lines_of(const std::vector<std::string>& ids) {
    std::string text;
    text.reserve(ids.size() * 27);
    for (const std::string& id : ids) {
        text += id;
        text += '\n';
    }
    return text;
}

// Adds `ids` at the list's end (made when absent) and syncs it.
Status append_to_list(const std::filesystem::path& root, const std::vector<std::string>& ids) {
    UniqueFd fd = open_stored(list_path(root), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd.get() < 0) return stored_open_error(errno);
    TAM_TRY(write_all(fd.get(), lines_of(ids)));
    // Syncing the new file also makes its entry in the library folder durable on the journaled
    // file systems a library lives on: a folder made after this cannot outlast the list.
    if (::fdatasync(fd.get()) != 0) return AppError::io_errno(errno);
    return {};
}

// Makes the list hold exactly `ids`; with none, the list goes. Not synced: what it takes out are
// ids whose folders have rows or are gone, so the list that a crash may bring back instead is
// as safe for the next open, only longer.
Status write_list(const std::filesystem::path& root, const std::vector<std::string>& ids) {
    if (ids.empty()) {
        const int err = remove_stored(list_path(root));
        return err == 0 ? Status() : Status(AppError::io_errno(err));
    }
    UniqueFd folder = open_stored({root, ""}, O_PATH | O_DIRECTORY);
    if (folder.get() < 0) return AppError::io_errno(errno);
    const std::string temp(kRewriteName);
    UniqueFd fd = open_beneath(folder.get(), temp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd.get() < 0) return stored_open_error(errno);
    Status written = write_all(fd.get(), lines_of(ids));
    if (written.ok() &&
        ::renameat(folder.get(), temp.c_str(), folder.get(), std::string(kUncommittedFoldersFileName).c_str()) != 0)
        written = AppError::io_errno(errno);
    if (!written.ok()) (void)::unlinkat(folder.get(), temp.c_str(), 0);
    return written;
}

bool has_entry(int folder_fd, const std::string& name) {
    struct stat st {};
    return folder_fd >= 0 && ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

UncommittedFolders::UncommittedFolders(std::filesystem::path root, std::size_t block)
    : root_(std::move(root)), block_(block == 0 ? 1 : block) {}

Result<std::string> UncommittedFolders::new_folder_id() {
    if (handed_out_ == listed_.size()) {
        std::vector<std::string> more;
        more.reserve(block_);
        for (std::size_t i = 0; i < block_; ++i) more.push_back(new_ulid());
        TAM_TRY(append_to_list(root_, more));
        listed_.insert(listed_.end(), more.begin(), more.end());
    }
    return listed_[handed_out_++];
}

void UncommittedFolders::settle(const std::unordered_set<std::string>& committed, int files_fd, bool keep_unused) {
    if (listed_.empty()) return;
    if (keep_unused && handed_out_ == 0) return;
    const auto handed_end = listed_.begin() + static_cast<std::ptrdiff_t>(handed_out_);
    std::unordered_set<std::string> leaving(listed_.begin(), keep_unused ? handed_end : listed_.end());
    UniqueFd opened;
    if (files_fd < 0) {
        opened = open_stored(stored_area(root_, kFilesDirName), O_PATH | O_DIRECTORY);
        files_fd = opened.get();
    }
    for (std::size_t i = 0; i < handed_out_; ++i) {
        const std::string& id = listed_[i];
        if (!committed.contains(id) && has_entry(files_fd, id)) leaving.erase(id);
    }
    if (keep_unused) listed_.erase(listed_.begin(), handed_end);
    else listed_.clear();
    handed_out_ = 0;
    auto current = read_list(root_);
    if (!current.ok() || !*current) return;  // left as it is: the next open sorts it out
    std::vector<std::string> left;
    for (std::string& id : **current) {
        if (!leaving.contains(id)) left.push_back(std::move(id));
    }
    (void)write_list(root_, left);
}

Result<std::size_t> remove_uncommitted_folders(Library& library) {
    // Opened again while this process has it open: the folders listed may be those of an import
    // under way there, which settles them itself.
    if (library.lock.shared_in_process()) return std::size_t{0};
    TAM_ASSIGN(std::optional<std::vector<std::string>> listed, read_list(library.root));
    if (!listed) return std::size_t{0};
    TAM_ASSIGN(std::vector<std::string> recorded,
               with_connection(library.db, [&](Connection& conn) { return existing_item_ids(conn, *listed); }));
    const std::unordered_set<std::string> has_row(recorded.begin(), recorded.end());
    std::vector<std::string> left;
    std::size_t removed = 0;
    const StoredPath files_area = stored_area(library.root, kFilesDirName);
    if (stored_kind(files_area) != StoredKind::Missing) {
        TAM_ASSIGN(StoredFolder files, StoredFolder::open(files_area));
        for (const std::string& id : *listed) {
            if (has_row.contains(id) || !has_entry(files.fd(), id)) continue;
            if (remove_entry_at(files.fd(), id) == 0) ++removed;
            else left.push_back(id);
        }
    }
    TAM_TRY(write_list(library.root, left));
    return removed;
}

}  // namespace tamsorel
