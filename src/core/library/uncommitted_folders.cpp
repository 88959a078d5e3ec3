#include "library/uncommitted_folders.h"

#include "library/kept_files.h"
#include "library/paths.h"
#include "library/stored_files.h"
#include "repository/item_repository.h"
#include "util/file_io.h"
#include "util/ulid.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel {
namespace {

// Written beside the list and renamed over it, so a rewrite is never seen half done.
const std::string kRewriteName(".uncommitted-folders.new");
const std::string kListName(kUncommittedFoldersFileName);
// The list is read this much at a time and its ids looked up this many at a time, so a list of
// any length is cleared in bounded memory (an import lists a few thousand; a list grown by
// imports stopped again and again, or written by someone else, may hold far more).
constexpr std::size_t kReadPiece = 64 * 1024;
constexpr std::size_t kIdsPerPiece = 1000;
constexpr std::size_t kIdChars = 26;

// An item id as new_ulid writes it; anything else in the list (a line cut short) is passed over.
bool is_item_id(std::string_view line) {
    if (line.size() != kIdChars) return false;
    for (const char c : line) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// The library folder, for the *at calls on the list.
Result<UniqueFd> open_library_folder(const std::filesystem::path& root) {
    UniqueFd folder = open_stored({root, ""}, O_PATH | O_DIRECTORY);
    if (folder.get() < 0) return stored_open_error(errno);
    return folder;
}

// Hands the list's ids to `take`, at most kIdsPerPiece at a time, in the list's order. False
// when there is no list (whatever is there in its place is set aside).
Result<bool> for_each_listed_piece(int folder_fd, const std::function<Status(std::vector<std::string>&)>& take) {
    TAM_ASSIGN(UniqueFd fd, open_kept_file(folder_fd, kListName, O_RDONLY));
    if (fd.get() < 0) return false;
    std::vector<std::string> ids;
    std::string line;        // the line read so far
    bool overlong = false;   // it is already longer than an id: passed over up to its end
    std::vector<char> buf(kReadPiece);
    const auto end_line = [&] {
        if (!overlong && is_item_id(line)) ids.push_back(line);
        line.clear();
        overlong = false;
    };
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io_errno(errno);
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[static_cast<std::size_t>(i)];
            if (c == '\n') {
                end_line();
                if (ids.size() >= kIdsPerPiece) {
                    TAM_TRY(take(ids));
                    ids.clear();
                }
            } else if (!overlong) {
                if (line.size() == kIdChars) overlong = true;
                else line += c;
            }
        }
    }
    end_line();
    if (!ids.empty()) TAM_TRY(take(ids));
    return true;
}

std::string lines_of(const std::vector<std::string>& ids) {
    std::string text;
    text.reserve(ids.size() * (kIdChars + 1));
    for (const std::string& id : ids) {
        text += id;
        text += '\n';
    }
    return text;
}

// Whether the open list ends inside a line: its last write was cut short (the disk full, or a
// stop), and what is appended must begin a line of its own, else the first id would join the
// cut one and be passed over.
Result<bool> ends_inside_line(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AppError::io_errno(errno);
    if (st.st_size <= 0) return false;
    char last = '\n';
    for (;;) {
        const ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AppError::io_errno(errno);
        return n == 1 && last != '\n';
    }
}

// Adds `ids` at the list's end (made when absent) and syncs it.
Status append_to_list(const std::filesystem::path& root, const std::vector<std::string>& ids) {
    TAM_ASSIGN(UniqueFd folder, open_library_folder(root));
    TAM_ASSIGN(UniqueFd fd, open_kept_file(folder.get(), kListName, O_RDWR | O_CREAT | O_APPEND));
    TAM_ASSIGN(const bool cut, ends_inside_line(fd.get()));
    TAM_TRY(write_all(fd.get(), (cut ? "\n" : "") + lines_of(ids)));
    // Syncing the new file also makes its entry in the library folder durable on the journaled
    // file systems a library lives on: a folder made after this cannot outlast the list.
    if (::fdatasync(fd.get()) != 0) return AppError::io_errno(errno);
    return {};
}

// Takes the list away: its file removed, anything else in its place set aside.
Status remove_list(int folder_fd) {
    if (const int err = set_aside_if_not_a_file(folder_fd, kListName); err != 0) return AppError::io_errno(err);
    if (::unlinkat(folder_fd, kListName.c_str(), 0) != 0 && errno != ENOENT) return AppError::io_errno(errno);
    return {};
}

// A rewrite of the list: lines written to the file beside it, then put in its place.
class ListRewrite {
public:
    static Result<ListRewrite> begin(int folder_fd) {
        TAM_ASSIGN(UniqueFd fd, open_kept_file(folder_fd, kRewriteName, O_WRONLY | O_CREAT | O_TRUNC));
        return ListRewrite(folder_fd, std::move(fd));
    }
    ListRewrite(ListRewrite&&) = default;
    ~ListRewrite() {
        if (fd_.get() >= 0) (void)::unlinkat(folder_fd_, kRewriteName.c_str(), 0);
    }

    Status add(const std::vector<std::string>& ids) {
        count_ += ids.size();
        return write_all(fd_.get(), lines_of(ids));
    }

    // Not synced: what a rewrite takes out are ids whose folders have rows or are gone, so the
    // list that a crash may bring back instead is as safe for the next open, only longer.
    Status finish() {
        if (count_ == 0) {
            fd_.close();
            (void)::unlinkat(folder_fd_, kRewriteName.c_str(), 0);
            return remove_list(folder_fd_);
        }
        if (fd_.close() != 0) return AppError::io_errno(errno);
        // A folder in the list's place would refuse the rename: it is set aside first.
        if (const int err = set_aside_if_not_a_file(folder_fd_, kListName); err != 0) return AppError::io_errno(err);
        if (::renameat(folder_fd_, kRewriteName.c_str(), folder_fd_, kListName.c_str()) != 0) {
            const int err = errno;
            (void)::unlinkat(folder_fd_, kRewriteName.c_str(), 0);
            return AppError::io_errno(err);
        }
        return {};
    }

private:
    ListRewrite(int folder_fd, UniqueFd fd) : folder_fd_(folder_fd), fd_(std::move(fd)) {}
    int folder_fd_;
    UniqueFd fd_;
    std::size_t count_ = 0;
};

// Whether the folder may hold the entry: only a look that finds nothing says it does not (a
// folder that could not be opened, -1, or a look that failed may hide one).
bool may_have_entry(int folder_fd, const std::string& name) {
    struct stat st {};
    return folder_fd < 0 || ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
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
        if (!committed.contains(id) && may_have_entry(files_fd, id)) leaving.erase(id);
    }
    if (keep_unused) listed_.erase(listed_.begin(), handed_end);
    else listed_.clear();
    handed_out_ = 0;
    // Any failure leaves the list as it is: the next open sorts it out.
    auto folder = open_library_folder(root_);
    if (!folder.ok()) return;
    auto rewrite = ListRewrite::begin(folder->get());
    if (!rewrite.ok()) return;
    std::vector<std::string> kept;
    const auto listed = for_each_listed_piece(folder->get(), [&](std::vector<std::string>& ids) {
        kept.clear();
        for (std::string& id : ids) {
            if (!leaving.contains(id)) kept.push_back(std::move(id));
        }
        return rewrite->add(kept);
    });
    if (!listed.ok() || !*listed) return;
    (void)rewrite->finish();
}

Result<std::size_t> remove_uncommitted_folders(Library& library) {
    // Only the folder's own hold shows that no other process is filling these folders (its lock
    // file may have been deleted under it). Without one, as on a file system with no advisory
    // locks, they stay listed. Opened again while this process has it open: the folders listed
    // may be those of an import under way there, which settles them itself.
    if (!library.lock.holds_folder() || library.lock.shared_in_process()) return std::size_t{0};
    TAM_ASSIGN(UniqueFd folder, open_library_folder(library.root));
    const StoredPath files_area = stored_area(library.root, kFilesDirName);
    std::optional<StoredFolder> files;
    if (stored_kind(files_area) != StoredKind::Missing) {
        TAM_ASSIGN(StoredFolder opened, StoredFolder::open(files_area));
        files.emplace(std::move(opened));
    }
    std::vector<std::string> left;
    std::size_t removed = 0;
    const auto clear_piece = [&](std::vector<std::string>& ids) -> Status {
        if (!files) return {};
        TAM_ASSIGN(std::vector<std::string> recorded,
                   with_connection(library.db, [&](Connection& conn) { return existing_item_ids(conn, ids); }));
        const std::unordered_set<std::string> has_row(recorded.begin(), recorded.end());
        for (const std::string& id : ids) {
            if (has_row.contains(id) || !may_have_entry(files->fd(), id)) continue;
            if (remove_entry_at(files->fd(), id) == 0) ++removed;
            else left.push_back(id);
        }
        return {};
    };
    TAM_ASSIGN(const bool listed, for_each_listed_piece(folder.get(), clear_piece));
    if (!listed) return std::size_t{0};
    if (left.empty()) {
        TAM_TRY(remove_list(folder.get()));
    } else {
        TAM_ASSIGN(ListRewrite rewrite, ListRewrite::begin(folder.get()));
        TAM_TRY(rewrite.add(left));
        TAM_TRY(rewrite.finish());
    }
    return removed;
}

}  // namespace tamsorel
