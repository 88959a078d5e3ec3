/*
 * Keeps a note's text that could not be saved, as a file in a folder, beside a hidden record
 * ".{file}.json" that names the note id, note name, library and time. keep_text_outside writes the
 * text to a temporary file and places it under the first free name, then writes the record. The
 * listing, reading and forgetting all go through record_at, which accepts a record only when its
 * own "file" matches and that text exists as a regular file.
 */
#include "services/kept_texts.h"

#include "library/paths.h"
#include "util/clock.h"
#include "util/file_io.h"
#include "util/unicode.h"
#include "util/ulid.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tamsorel {
namespace {

namespace fs = std::filesystem;

// A record is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t kRecordMaxBytes = 64 * 1024;
// Names taken before giving up: "name", "name 2", ... within one second of the same note.
constexpr int kNameTries = 100;

// For "a.txt" this gives ".a.txt.json": the leading dot and ".json" add 6 bytes, which is
// kRecordNameExtraBytes.
std::string record_name(std::string_view file) { return "." + std::string(file) + ".json"; }
// What the record's name adds to its text's: both must fit in one file name.
constexpr std::size_t kRecordNameExtraBytes = 6;

// "{note name} (保存できなかった編集 {time})[ {n}].{ext}": the note's name gives way to keep the
// time, the number and the extension, and the record's name fits as well. The name's leading dots
// go: a hidden file would be neither seen by the user nor offered back.
std::string text_file_name(std::string_view note_name, int64_t kept_at, int n, const std::string& ext) {
    // With an empty name the title starts with " (", so the suffix already carries the space that
    // follows the note's name.
    std::string suffix = kept_text_title("", kept_at);
    if (n > 1) suffix += " " + std::to_string(n);
    suffix += "." + ext;
    const std::size_t room = kFileNameMaxBytes - kRecordNameExtraBytes - suffix.size();
    std::string stem = sanitize_file_name(note_name);
    // A stem made only of dots becomes empty, because find_first_not_of gives npos and erase(0,
    // npos) clears it.
    stem.erase(0, stem.find_first_not_of('.'));
    // The stem is cut to `room` bytes so that stem plus suffix, plus the record's 6 extra bytes,
    // fit in kFileNameMaxBytes.
    return std::string(take_bytes_at_char_boundary(stem, room)) + suffix;
}

// A name a record or a caller may give for a text of the folder: one plain visible component.
bool plain_name(std::string_view file) {
    // Rejects empty names, names starting with '.' (records and temporaries), names containing '/'
    // and names containing NUL.
    return !file.empty() && file.front() != '.' && file.find('/') == std::string_view::npos &&
           file.find('\0') == std::string_view::npos;
}

// Keeps 1 to 16 ASCII letters or digits. Anything else becomes "txt": for example "md" stays,
// while "tar.gz" (it has a dot) and "" both give "txt".
std::string plain_ext(std::string_view ext) {
    const bool plain = !ext.empty() && ext.size() <= 16 &&
                       std::all_of(ext.begin(), ext.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                       });
    return plain ? std::string(ext) : std::string("txt");
}

// The folder, opened; with `make` made first when missing. Without, a missing folder gives a
// descriptor of -1.
Result<UniqueFd> open_folder(const fs::path& folder, bool make) {
    // A path with an embedded NUL would be cut short by c_str, so it is refused with EINVAL.
    if (path_has_nul(folder)) return AppError::io_errno(EINVAL);
    if (make) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return AppError::io(ec);
    }
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Without `make`, only ENOENT passes, as descriptor -1. With `make`, every open failure is an
    // error.
    if (fd.get() < 0 && (errno != ENOENT || make)) return AppError::io_errno(errno);
    return fd;
}

// Writes `data` into a new temporary file of the folder, flushed: its name.
Result<std::string> write_temporary(int dir, std::string_view data) {
    // The ".tmp-" prefix fails plain_name and has no ".json" ending, so a leftover temporary is
    // never listed.
    std::string tmp = ".tmp-" + new_ulid();
    // O_EXCL and O_NOFOLLOW ensure the call creates a new file and never opens an existing file or
    // a link.
    UniqueFd f(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (f.get() < 0) return AppError::io_errno(errno);
    Status st = write_all(f.get(), data);
    // The data is flushed before the file is renamed into place, so a visible name never points at
    // unwritten content.
    if (st.ok() && ::fsync(f.get()) != 0) st = AppError::io_errno(errno);
    // A close failure is reported only when no earlier step failed. On any failure the temporary
    // is unlinked.
    if (f.close() != 0 && st.ok()) st = AppError::io_errno(errno);
    if (!st.ok()) {
        ::unlinkat(dir, tmp.c_str(), 0);
        return st.error();
    }
    return tmp;
}

// Puts the temporary file in place under `name`, never over a file of that name: false when the
// name is taken.
Result<bool> place(int dir, const std::string& tmp, const std::string& name) {
    // RENAME_NOREPLACE makes the test for a taken name and the rename one atomic step. EEXIST lets
    // the caller try the next name.
    if (::renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    return AppError::io_errno(errno);
}

std::optional<KeptText> parse_record(const fs::path& folder, std::string_view text) {
    // Parses without exceptions: bad text gives a discarded value, which is not an object and so
    // yields nullopt.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto str = [&](const char* key) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto file = str("file"), note_id = str("noteId"), note_name = str("noteName"), library = str("library");
    auto kept_at = json.find("keptAt");
    // Any missing or mistyped field drops the record, as does a "file" that is not a plain name.
    if (!file || !note_id || !note_name || !library || kept_at == json.end() || !kept_at->is_number_integer() ||
        !plain_name(*file)) {
        return std::nullopt;
    }
    KeptText kept;
    kept.file = *file;
    kept.path = (folder / *file).string();
    kept.note_id = *note_id;
    kept.note_name = *note_name;
    kept.library = *library;
    kept.kept_at = kept_at->get<int64_t>();
    return kept;
}

bool is_regular_at(int dir, const std::string& name) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link count as not regular.
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

Result<std::string> read_at(int dir, const std::string& name, std::size_t max_bytes) {
    TAM_ASSIGN(UniqueFd f, open_regular_file_at(dir, name.c_str()));
    return read_open_file(f.get(), max_bytes);
}

// The record of the text `file` in the open folder, when it is one and its text is there.
std::optional<KeptText> record_at(int dir, const fs::path& folder, std::string_view file) {
    if (!plain_name(file)) return std::nullopt;
    const std::string name = record_name(file);
    if (!is_regular_at(dir, name)) return std::nullopt;
    auto text = read_at(dir, name, kRecordMaxBytes);
    if (!text.ok()) return std::nullopt;
    auto kept = parse_record(folder, *text);
    // A record is accepted only if its "file" equals the name asked for and that text is a regular
    // file.
    if (!kept || kept->file != file || !is_regular_at(dir, kept->file)) return std::nullopt;
    return kept;
}

}  // namespace

fs::path kept_texts_folder(const fs::path& state_dir) { return state_dir / std::string(kKeptTextsFolderName); }

std::string kept_text_title(std::string_view name, int64_t unix_seconds) {
    return std::string(name) + " (保存できなかった編集 " + local_time_stamp(unix_seconds) + ")";
}

Result<KeptText> keep_text_outside(const fs::path& folder, const KeepOutsideRequest& request) {
    TAM_ASSIGN(UniqueFd dir, open_folder(folder, true));
    KeptText kept;
    kept.note_id = std::string(request.note_id);
    kept.note_name = std::string(request.note_name);
    kept.library = std::string(request.library);
    kept.kept_at = now_unix_seconds();
    const std::string ext = plain_ext(request.ext);

    // The text is written once. The same temporary is then offered under successive names until
    // one is free.
    TAM_ASSIGN(std::string text_tmp, write_temporary(dir.get(), request.content));
    // n = 1 gives a name with no number, n = 2 adds " 2", and so on. The loop ends at the first
    // name placed or after kNameTries tries.
    for (int n = 1; n <= kNameTries && kept.file.empty(); ++n) {
        std::string name = text_file_name(request.note_name, kept.kept_at, n, ext);
        Result<bool> placed = place(dir.get(), text_tmp, name);
        if (!placed.ok()) {
            ::unlinkat(dir.get(), text_tmp.c_str(), 0);
            return placed.error();
        }
        if (*placed) kept.file = std::move(name);
    }
    // Every name was taken: the temporary is removed and EEXIST is returned.
    if (kept.file.empty()) {
        ::unlinkat(dir.get(), text_tmp.c_str(), 0);
        return AppError::io_errno(EEXIST);
    }
    kept.path = (folder / kept.file).string();

    // ordered_json keeps the keys in the order they are inserted here when the record is dumped.
    nlohmann::ordered_json record;
    record["file"] = kept.file;
    record["noteId"] = kept.note_id;
    record["noteName"] = kept.note_name;
    record["library"] = kept.library;
    record["keptAt"] = kept.kept_at;
    Status recorded = [&]() -> Status {
        TAM_ASSIGN(std::string record_tmp,
                   write_temporary(dir.get(), record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        // A plain renameat replaces any record already under that name.
        if (::renameat(dir.get(), record_tmp.c_str(), dir.get(), record_name(kept.file).c_str()) != 0) {
            const int err = errno;
            ::unlinkat(dir.get(), record_tmp.c_str(), 0);
            return AppError::io_errno(err);
        }
        // Flushing the folder makes both renames, text and record, durable.
        if (::fsync(dir.get()) != 0) return AppError::io_errno(errno);
        return {};
    }();
    // On any failure both the record and the text are removed, so a text is not left without its
    // record.
    if (!recorded.ok()) {
        ::unlinkat(dir.get(), record_name(kept.file).c_str(), 0);
        ::unlinkat(dir.get(), kept.file.c_str(), 0);
        return recorded.error();
    }
    return kept;
}

Result<std::vector<KeptText>> kept_texts_of(const fs::path& folder, std::string_view library) {
    std::vector<KeptText> out;
    TAM_ASSIGN(UniqueFd dir, open_folder(folder, false));
    if (dir.get() < 0) return out;
    // fdopendir takes ownership of the descriptor it is given and closedir closes it. A duplicate
    // is used so that `dir` stays open for record_at.
    const int listing = ::dup(dir.get());
    if (listing < 0) return AppError::io_errno(errno);
    DIR* d = ::fdopendir(listing);
    if (!d) {
        const int err = errno;
        ::close(listing);
        return AppError::io_errno(err);
    }
    std::vector<std::string> files;
    while (const dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        // ".{file}.json"
        if (name.size() > 6 && name.front() == '.' && name.substr(name.size() - 5) == ".json") {
            files.emplace_back(name.substr(1, name.size() - 6));
        }
    }
    ::closedir(d);
    for (const std::string& file : files) {
        std::optional<KeptText> kept = record_at(dir.get(), folder, file);
        // Candidates that record_at rejects, or that belong to another library, are skipped
        // silently.
        if (kept && kept->library == library) out.push_back(std::move(*kept));
    }
    // Oldest first, with the file name breaking ties between texts kept in the same second.
    std::sort(out.begin(), out.end(), [](const KeptText& a, const KeptText& b) {
        return a.kept_at != b.kept_at ? a.kept_at < b.kept_at : a.file < b.file;
    });
    return out;
}

Result<KeptTextContent> read_kept_text(const fs::path& folder, std::string_view file) {
    TAM_ASSIGN(UniqueFd dir, open_folder(folder, false));
    // A missing folder is answered the same way as an unknown text.
    std::optional<KeptText> kept = dir.get() < 0 ? std::nullopt : record_at(dir.get(), folder, file);
    if (!kept) return AppError::invalid_input(kKeptTextUnknown);
    // size_t(-1) places no limit on the text's size.
    TAM_ASSIGN(std::string content, read_at(dir.get(), kept->file, static_cast<std::size_t>(-1)));
    return KeptTextContent{std::move(*kept), std::move(content)};
}

Status forget_kept_text(const fs::path& folder, std::string_view file) {
    TAM_ASSIGN(UniqueFd dir, open_folder(folder, false));
    // The record is checked before anything is removed, then it is unlinked before its text.
    if (dir.get() < 0 || !record_at(dir.get(), folder, file)) return AppError::invalid_input(kKeptTextUnknown);
    if (::unlinkat(dir.get(), record_name(file).c_str(), 0) != 0) return AppError::io_errno(errno);
    if (::unlinkat(dir.get(), std::string(file).c_str(), 0) != 0) return AppError::io_errno(errno);
    return {};
}

}  // namespace tamsorel
