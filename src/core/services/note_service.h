#pragma once
// Notes and the internal text editor: creating a note, reading and saving the text of any item
// whose extension is a text extension. The caller holds the `library` lock.

#include "error/result.h"
#include "library/library.h"
#include "repository/item.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

// The item, if the editor may open it: it exists and its extension is a text extension.
// Trashed items pass.
Result<Item> check_editable_text_item(Library& library, std::string_view id);

// A new empty Markdown note titled by the trimmed `title` ("無題" when empty), carrying the
// given tags. When the database step fails the note's folder is removed again.
Result<Item> create_note(Library& library, std::string_view title, const std::vector<std::string>& tag_ids);

// The whole text of an editable item (from the trash too).
Result<std::string> read_note(Library& library, std::string_view id);

// Saves the whole text of an editable item outside the trash: written to the save file in the
// item's folder, which then replaces the stored file; then size, hash, excerpt, modification
// time and full-text body are recorded. The file's modification time is the recorded one.
// With `base` (the text the caller last read from the file or wrote to it), a file whose text is
// no longer `base` is left as it is and the save fails with ChangedOutside: another program
// changed it, and only the user can say which text stays. The file is compared once more after
// the save file is written and flushed, right before it replaces the stored file, so a change
// made during the write is caught too. A file that is gone holds nothing to lose and is written.
// The save file is named after kSaveTempPrefix. When the rows cannot be recorded the stored
// file is put back as it was (a file that was gone is gone again), unless another program
// replaced it meanwhile.
Status write_note(Library& library, std::string_view id, std::string_view content,
                  std::optional<std::string_view> base = std::nullopt);

}  // namespace tamsorel
