#pragma once
// The conflict copy: text the editor could not put into its note (the save refused because
// another program changed the file, the save failed, the note gone) kept as a new item beside
// the note. It is made in one step so that nothing half-made is ever left: its folder, its file,
// its row, its tags, its link and, when the program is closing, the record that names it at the
// next opening. The caller holds the `library` lock.

#include "error/result.h"
#include "library/library.h"
#include "repository/item.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

struct ConflictCopyRequest {
    std::string_view note_id{};
    std::string_view content{};
    // The note's name as the editor knows it: the copy's title when the note itself is gone.
    std::string_view fallback_name{};
    // Made while the program closes, when nobody reads a notice: named at the next opening.
    bool closing = false;
};

// "{name} (競合コピー 2026-12-17 14.05.09)": the name and the local time of `unix_seconds`.
std::string conflict_copy_title(std::string_view name, int64_t unix_seconds);

// The copy holding `content`, titled after the note, with the note's extension and kind, carrying
// the note's tags and linking to it (a trashed note counts: its tags and link are kept). A note
// that is gone gives a Markdown note titled after `fallback_name`, without tags or link. A note
// that the editor cannot open is refused ("内部エディタで開けない種別です"). When a step fails,
// nothing of the copy remains.
Result<Item> keep_conflict_copy(Library& library, const ConflictCopyRequest& request);

// The copies made while the program was closing that still exist, in the order they were made;
// the record of them is forgotten.
Result<std::vector<Item>> take_copies_kept_on_close(Library& library);

}  // namespace tamsorel
