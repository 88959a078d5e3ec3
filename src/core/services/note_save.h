#pragma once
// Putting a note's written and flushed save file in place of its stored file, but only over the
// text the editor last read (`base`): another program may change the file at any moment, and
// only the user can say which text stays.

#include "error/result.h"
#include "library/stored_files.h"
#include "util/fault_injection.h"

#include <cstdint>

#include <string>
#include <string_view>

namespace tamsorel {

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

// Puts the save file `temp` (holding `content`) in place of `name` when `name` still holds
// `base` or is gone; otherwise leaves `name` as it is and fails with ChangedOutside. On every
// outcome but an I/O error the save file is gone afterwards.
Status replace_if_unchanged(const StoredFolder& folder, const std::string& temp, const std::string& name,
                            std::string_view base, std::string_view content);

// The text of the ChangedOutside refusal.
extern const char* const kChangedOutsideText;

}  // namespace tamsorel
