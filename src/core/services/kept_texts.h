#pragma once
// Typed text that neither its note nor a conflict copy in the library could take (the library's
// disk full, its folder read-only): kept in a folder of the program's own, outside every library,
// until it is put back into its library. Each text is a plain file the user can open by hand,
// named after its note and the time ("無題 (保存できなかった編集 2026-12-17 14.05.09).md"), with a
// hidden record beside it (".{file}.json") naming the note and the library it belongs to. A text
// and its record are written whole (a temporary file, flushed, then put in place under a name
// nobody holds) or not at all.

#include "error/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

// The folder in the program's state folder.
inline constexpr std::string_view kKeptTextsFolderName = "kept-texts";
std::filesystem::path kept_texts_folder(const std::filesystem::path& state_dir);

struct KeptText {
    std::string file;       // the text file's name in the folder
    std::string path;       // its full path
    std::string note_id;
    std::string note_name;  // the note's name as the editor knew it
    std::string library;    // the library folder the note belongs to
    int64_t kept_at = 0;    // Unix seconds
};

struct KeepOutsideRequest {
    std::string_view note_id{};
    std::string_view note_name{};
    std::string_view ext{};  // the note's extension; one that is not a short plain word gives "txt"
    std::string_view library{};
    std::string_view content{};
};

// "{name} (保存できなかった編集 YYYY-MM-DD HH.MM.SS)": the name and the local time.
std::string kept_text_title(std::string_view name, int64_t unix_seconds);

// Keeps the text in `folder` (made when missing). Errors: Io.
Result<KeptText> keep_text_outside(const std::filesystem::path& folder, const KeepOutsideRequest& request);

// The texts kept for `library`, oldest first; a record that cannot be read, or whose text file is
// gone, is passed over. A missing folder holds none.
Result<std::vector<KeptText>> kept_texts_of(const std::filesystem::path& folder, std::string_view library);

// One kept text by its file name, with its content; InvalidInput kKeptTextUnknown when `file`
// names no kept text (nor anything outside the folder).
inline constexpr const char* kKeptTextUnknown = "保管された編集内容が見つかりません";
struct KeptTextContent {
    KeptText kept;
    std::string content;
};
Result<KeptTextContent> read_kept_text(const std::filesystem::path& folder, std::string_view file);

// Removes a kept text and its record (the record first, so a half-done removal leaves the text
// as a plain file and is never offered again half).
Status forget_kept_text(const std::filesystem::path& folder, std::string_view file);

}  // namespace tamsorel
