#pragma once
// Putting a note's written and flushed save file in place of its stored file, but only over the
// text the editor last read (`base`): another program may change the file at any moment, and
// only the user can say which text stays. The old text is kept aside until the save's rows are
// recorded, and put back when they are not.

#include "error/result.h"
#include "library/stored_files.h"
#include "util/fault_injection.h"
#include "util/unique_fd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace tamsorel {

// How the files a save is written to before they replace the stored file begin.
inline constexpr std::string_view kSaveTempPrefix = ".tamsorel-save";

// The steps of write_new_file a test can make fail.
struct WriteFaults {
    FaultPoint write;
    FaultPoint sync;
};

// Creates the new file `name` in `folder` (never through a link, never over an entry already
// there) and writes `data` whole, then flushes it and sets its modification time to `mtime`.
// 0 or the errno value; on failure the file may be left, part written.
int write_new_file(const StoredFolder& folder, const std::string& name, std::string_view data, int64_t mtime,
                   WriteFaults faults);

// Ok when the file `name` of `folder` is gone or holds `base`; ChangedOutside when it holds
// anything else. It is read through the folder's own descriptor, so this is the very entry the
// save then replaces (a link in its place is refused, never followed).
Status check_unchanged(const StoredFolder& folder, const std::string& name, std::string_view base);

// A save file's name used by one save only ("<prefix>-<pid>-<n>.tmp"): the process id and a
// counter keep two processes saving into one library (and a file left by a crash) apart.
std::string new_save_file_name();

// A save file put in place of a stored file, and the text it displaced, kept aside until the
// rows that describe the new text are committed: a save whose rows are refused puts the old text
// back, so the file and its row keep telling the same story and a retry over the old text is no
// conflict. Ended by settle(); one never settled drops the old text as settle(true) does.
class Replacement {
public:
    enum class Kept {
        Nothing,    // no stored file was there: undoing removes the save again
        Exchanged,  // the old file bears the save file's name (RENAME_EXCHANGE)
        Linked,     // the old file was linked to a name of its own before a plain rename
        Lost,       // a file system with neither: the old text cannot come back
    };
    Replacement(const StoredFolder& folder, std::string name, std::string kept_name, Kept kept, UniqueFd save,
                const struct stat& save_st, std::string_view content);
    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&&) = delete;
    ~Replacement() { settle(true); }

    // `recorded`: the rows were committed, the old text goes. Otherwise the old text goes back in
    // place, unless another program replaced the note (or wrote into the save) meanwhile: its
    // text is then the latest and stays.
    void settle(bool recorded);

private:
    void put_back();
    // Whether the note's name still holds this save, untouched.
    bool save_in_place() const;

    const StoredFolder* folder_;
    std::string name_;
    std::string kept_name_;
    Kept kept_;
    UniqueFd save_;
    struct stat save_st_ {};
    std::string_view content_;
    bool settled_ = false;
};

// Puts the save file `temp` (holding `content`) in place of `name`, keeping the old text aside as
// Replacement says. A missing `name` is taken by the save.
Result<Replacement> replace_keeping_old(const StoredFolder& folder, const std::string& temp, const std::string& name,
                                        std::string_view content);

// The same, only when `name` still holds `base` or is gone; otherwise leaves `name` as it is and
// fails with ChangedOutside. On every outcome but an I/O error the save file is gone afterwards
// (or is the Replacement's to settle).
Result<Replacement> replace_if_unchanged(const StoredFolder& folder, const std::string& temp, const std::string& name,
                                         std::string_view base, std::string_view content);

// The text of the ChangedOutside refusal.
extern const char* const kChangedOutsideText;

}  // namespace tamsorel
