// The core reaches what a library keeps only through library/stored_files, which never follows a
// link nor crosses a mount beneath the library folder. A call that names a file by its path
// (std::filesystem operations, open/stat/unlink/rename/... on a path, the *at calls with
// AT_FDCWD, fopen, file streams, the path-taking helpers of util) follows whatever it finds
// there, so anywhere else in src/core it may only appear where the allow-list below says why:
// each entry is a file and the one call it may make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

namespace fs = std::filesystem;

struct Allowed {
    const char* file;  // below src/core
    const char* call;  // as call_name reports it
    const char* why;
};

// Where a path-based call is right, and why it cannot reach an item's file through a link.
const Allowed kAllowed[] = {
    // The library folder itself and its own entries: the manifest, the lock file, the database
    // file and its log, looked at before or without the stored-file descriptors.
    {"library/library.cpp", "::opendir", "lists the library folder itself (its sub-folders)"},
    {"library/library.cpp", "::lstat", "the library folder's own sub-folders, links not followed"},
    {"library/library.cpp", "::stat", "the manifest, the database file and its log"},
    {"library/library.cpp", "read_regular_file", "the manifest"},
    {"library/create_library.cpp", "fs::symlink_status", "the new library folder, before it exists"},
    {"library/create_library.cpp", "fs::create_directories", "the new library folder and its areas"},
    {"library/create_library.cpp", "fs::create_directory", "the new library folder's areas"},
    {"library/create_library.cpp", "write_file_atomically", "the new library's manifest"},
    {"library/create_library.cpp", "fs::remove", "what a failed create made of the new library folder, only that"},
    {"library/library_lock.cpp", "::stat", "the library folder, for its identity"},
    {"library/library_lock.cpp", "::lstat", "the lock file, links not followed"},
    {"library/library_lock.cpp", "::open", "the lock file, O_NOFOLLOW"},
    {"library/library_lock.cpp", "::unlink", "the lock file"},
    {"library/library_lock.cpp", "fopen", "/proc, for the lock's owner"},
    {"library/library_lock.cpp", "::readlink", "/proc, for the lock's owner's program"},
    {"services/library_content/integrity.cpp", "fs::status", "the library folder's areas, for the scan"},
    {"services/library_content/integrity.cpp", "fs::is_directory", "the library folder's areas, for the scan"},
    {"services/library_content/integrity.cpp", "fs::directory_iterator", "the library folder's areas, for the scan"},
    // The per-user files: the recent list and the logs.
    {"library/recent_libraries.cpp", "read_regular_file", "the recent-libraries list"},
    {"library/recent_libraries.cpp", "write_file_atomically", "the recent-libraries list"},
    {"library/recent_libraries.cpp", "fs::create_directories", "the config folder"},
    {"app/logging.cpp", "fs::create_directories", "the log folder"},
    {"app/logging.cpp", "fs::file_size", "the log file"},
    {"app/logging.cpp", "fs::remove", "the log file, started anew"},
    {"app/logging.cpp", "fopen", "the log file"},
    // What the user chose outside the library: files dropped or picked for import, an export
    // destination, a program to open items with.
    {"import/file_copy.cpp", "::open", "the import source the user dropped"},
    {"import/content_facts.cpp", "::open", "the import source the user dropped"},
    {"import/content_facts.cpp", "read_regular_file", "the import source's text body"},
    {"import/file_facts.cpp", "AT_FDCWD", "the import source's status and times, by its path"},
    {"import/source_file.cpp", "::open", "the import source the user dropped, read once"},
    {"import/image_header.cpp", "::open", "the import source's picture header"},
    {"import/import_tasks.cpp", "::stat", "the library folder, to tell it from the import sources"},
    {"services/export_copy.cpp", "::open", "the export copy in the folder the user chose"},
    {"services/export_copy.cpp", "::unlink", "a failed export copy in the folder the user chose"},
    {"services/item_service.cpp", "::stat", "the export folder the user chose"},
    {"services/external_open.cpp", "::stat", "the program the user chose to open items with"},
    // Temporary folders of one import: the download folder, the clipboard picture.
    {"import/import_tasks.cpp", "fs::remove_all", "a temporary download or clipboard folder"},
    {"import/import_tasks.cpp", "fs::create_directories", "the system temporary folder"},
    {"import/import_tasks.cpp", "::mkdir", "a temporary download or clipboard folder"},
    {"import/import_tasks.cpp", "::open", "the downloaded file in its temporary folder"},
    {"import/import_tasks.cpp", "::unlink", "the downloaded file in its temporary folder"},
    {"import/png_writer.cpp", "::open", "the clipboard picture in its temporary folder"},
    {"import/png_writer.cpp", "::unlink", "the clipboard picture in its temporary folder"},
    // Names of what is already open beneath the library: "/proc/self/fd/<fd>/<name>" (see
    // open_file_path), for decoders and readers that only open by name; O_NOFOLLOW at the name.
    {"thumbnail/source_file.cpp", "::open", "a stored file by its /proc/self/fd name"},
    {"thumbnail/thumbnail.cpp", "::open", "a stored file by its /proc/self/fd name"},
    {"thumbnail/pdf_render.cpp", "::open", "a stored PDF by its /proc/self/fd name"},
    {"metadata/exif.cpp", "::stat", "the /proc/self/fd name handed to the EXIF reader"},
    // The program's own files.
    {"thumbnail/pdfium_binding.cpp", "::stat", "the PDF renderer library beside the program"},
    {"thumbnail/pdfium_binding.cpp", "fs::read_symlink", "/proc/self/exe"},
    // The helpers themselves, for the callers above.
    {"util/file_io.h", "open_regular_file", "its declaration"},
    {"util/file_io.h", "read_regular_file", "its declaration"},
    {"util/file_io.h", "write_file_atomically", "its declaration"},
    {"util/file_io.cpp", "open_regular_file", "its definition, and read_regular_file's use of it"},
    {"util/file_io.cpp", "read_regular_file", "its definition"},
    {"util/file_io.cpp", "write_file_atomically", "its definition"},
    {"util/blake3_hash.h", "blake3_file_hex", "its declaration"},
    {"util/blake3_hash.cpp", "blake3_file_hex", "its definition"},
    {"util/file_io.cpp", "::open", "open_regular_file, write_file_atomically"},
    {"util/file_io.cpp", "::rename", "write_file_atomically"},
    {"util/file_io.cpp", "::unlink", "write_file_atomically"},
    {"util/blake3_hash.cpp", "open_regular_file", "blake3_file_hex of an import source"},
};

// The file-system operations of std::filesystem that name files by path.
const char* const kFsOperations =
    "exists|is_regular_file|is_directory|is_symlink|is_empty|status|symlink_status|remove|remove_all|rename|"
    "copy|copy_file|copy_symlink|create_directory|create_directories|create_symlink|create_hard_link|"
    "file_size|last_write_time|permissions|resize_file|equivalent|read_symlink|canonical|weakly_canonical|"
    "space|hard_link_count|directory_iterator|recursive_directory_iterator";
// POSIX calls that take a path. Their *at forms resolve a name beneath an open folder, which is
// how stored_files hands folders out; with AT_FDCWD they are path-based again (caught apart).
const char* const kPosixCalls =
    "open|creat|stat|lstat|statx|access|unlink|rename|mkdir|rmdir|opendir|chmod|chown|lchown|truncate|readlink|"
    "realpath|symlink|link|utime|utimes|mkfifo|remove|statfs";

// The text with comments, string and character literals blanked out (line ends kept).
std::string code_only(const std::string& text) {
    std::string out = text;
    enum { Code, Line, Block, Str, Chr } state = Code;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        const char next = i + 1 < out.size() ? out[i + 1] : '\0';
        switch (state) {
        case Code:
            if (c == '/' && next == '/') state = Line;
            else if (c == '/' && next == '*') state = Block;
            else if (c == '"') state = Str;
            else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(out[i - 1])))) state = Chr;
            else continue;
            break;
        case Line:
            if (c == '\n') { state = Code; continue; }
            break;
        case Block:
            if (c == '*' && next == '/') { out[i] = out[i + 1] = ' '; ++i; state = Code; continue; }
            break;
        case Str:
        case Chr:
            if (c == '\\') { out[i] = ' '; if (i + 1 < out.size() && out[i + 1] != '\n') out[++i] = ' '; continue; }
            if (c == (state == Str ? '"' : '\'')) { state = Code; continue; }
            break;
        }
        if (out[i] != '\n') out[i] = ' ';
    }
    return out;
}

struct Call {
    std::string file;
    int line;
    std::string call;
};

// Whether a line could hold such a call at all: most lines cannot, and the regular expression
// is slow (above all in the sanitizer build), so it reads only the lines that pass this.
bool may_hold_call(const std::string& line) {
    static const std::vector<std::string> needles = [] {
        std::vector<std::string> out = {"fs::", "filesystem::", "AT_FDCWD", "fopen", "fstream", "filebuf",
                                        "_regular_file", "write_file_atomically", "blake3_file_hex"};
        std::istringstream names(kPosixCalls);
        for (std::string name; std::getline(names, name, '|');) out.push_back(name + "(");
        return out;
    }();
    for (const std::string& n : needles) {
        if (line.find(n) != std::string::npos) return true;
    }
    return false;
}

// Every path-based call in one source text, named as the allow-list names them.
std::vector<Call> path_calls(const std::string& file, const std::string& text) {
    static const std::regex patterns(
        std::string(R"((?:std::filesystem|fs)::()") + kFsOperations + R"()\b)"                  // 1: fs::op
        + R"(|(?:^|[^\w:.>])::()" + kPosixCalls + R"()\s*\()"                                     // 2: ::call(
        + R"(|(?:^|[^\w:.>])()" + kPosixCalls + R"()\s*\([^;]*?(?:\.c_str\(\)|AT_FDCWD))"        // 3: call(path.c_str()
        + R"(|\b(AT_FDCWD)\b)"                                                                     // 4
        + R"(|\b(fopen|freopen)\s*\()"                                                             // 5
        + R"(|\bstd::(ifstream|ofstream|fstream|filebuf)\b)"                                       // 6
        + R"(|(?:^|[^\w:.>])(read_regular_file|write_file_atomically|open_regular_file|blake3_file_hex)\s*\()");  // 7
    std::vector<Call> out;
    std::istringstream lines(code_only(text));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!may_hold_call(line)) continue;
        for (std::sregex_iterator it(line.begin(), line.end(), patterns), end; it != end; ++it) {
            const std::smatch& m = *it;
            std::string name;
            if (m[1].matched) name = "fs::" + m[1].str();
            else if (m[2].matched) name = "::" + m[2].str();
            else if (m[3].matched) name = m[3].str();
            else if (m[4].matched) name = m[4].str();
            else if (m[5].matched) name = m[5].str();
            else if (m[6].matched) name = "std::" + m[6].str();
            else name = m[7].str();
            out.push_back({file, number, name});
        }
    }
    return out;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The core's sources by their path below src/core, stored_files itself left out.
std::map<std::string, std::string> core_sources() {
    const fs::path core = fs::path(TAMSOREL_SOURCE_DIR) / "src" / "core";
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(core)) {
        const fs::path& p = entry.path();
        if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
        const std::string rel = fs::relative(p, core).generic_string();
        if (rel.starts_with("library/stored_files.")) continue;
        out[rel] = read_all(p);
    }
    return out;
}

// The calls no entry allows, and the entries no call uses any more.
struct Verdict {
    std::vector<std::string> offenders;
    std::vector<std::string> unused;
};

Verdict judge(const std::map<std::string, std::string>& sources) {
    std::set<std::pair<std::string, std::string>> allowed, used;
    for (const auto& a : kAllowed) allowed.emplace(a.file, a.call);
    Verdict v;
    for (const auto& [file, text] : sources) {
        for (const Call& c : path_calls(file, text)) {
            if (allowed.contains({c.file, c.call})) used.emplace(c.file, c.call);
            else v.offenders.push_back(c.file + ":" + std::to_string(c.line) + ": " + c.call);
        }
    }
    for (const auto& a : allowed) {
        if (!used.contains(a)) v.unused.push_back(a.first + ": " + a.second);
    }
    return v;
}

TEST(PathGuard, RecognisesPathBasedCalls) {
    struct Case {
        const char* code;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"fs::remove_all(dir, ec);", {"fs::remove_all"}},
        {"if (std::filesystem::exists(p)) {}", {"fs::exists"}},
        {"for (fs::directory_iterator it(d); ;) {}", {"fs::directory_iterator"}},
        {"int fd = ::open(p.c_str(), O_RDONLY);", {"::open"}},
        {"::utimensat(AT_FDCWD, p.c_str(), t, 0);", {"AT_FDCWD"}},
        {"unlink(path.c_str());", {"unlink"}},
        {"std::FILE* f = std::fopen(\"x\", \"r\");", {"fopen"}},
        {"std::ofstream out(p);", {"std::ofstream"}},
        {"auto t = read_regular_file(p, 10);", {"read_regular_file"}},
        // Not path-based: descriptors, methods and words that only look alike.
        {"auto f = StoredFolder::open(at);", {}},
        {"TAM_TRY(rows->open(path)); file.open(source);", {}},
        {"::openat(folder.fd(), name.c_str(), O_RDONLY);", {}},
        {"::openat(AT_FDCWD, p.c_str(), O_RDONLY);", {"AT_FDCWD"}},
        {"fs::path p = root / \"files\"; fs::file_type t{};", {}},
        {"return rename(conn, id, name);", {}},
        {"// fs::remove(p) in a comment, \"::open(\" in a string", {}},
        {"/* ::stat(p.c_str()) */ int x = '\"';", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const Call& call : path_calls("x.cpp", c.code)) names.push_back(call.call);
        EXPECT_EQ(names, c.calls) << c.code;
    }
}

// A new path-based call outside stored_files fails here, and so does an allow-list entry that
// no call needs any more.
TEST(PathGuard, CoreReachesLibraryFilesOnlyThroughStoredFiles) {
    const auto sources = core_sources();
    ASSERT_TRUE(sources.contains("services/item_service.cpp")) << "the sources were not found";
    const Verdict v = judge(sources);
    EXPECT_EQ(v.offenders, std::vector<std::string>{}) << "reach library files through library/stored_files.h";
    EXPECT_EQ(v.unused, std::vector<std::string>{}) << "remove these entries from the allow-list";
}

// The guard at work on a planted call: a service removing an item's folder by its path.
TEST(PathGuard, CatchesAPlantedCall) {
    auto sources = core_sources();
    sources["services/item_service.cpp"] += "\nvoid planted(const fs::path& dir) { std::error_code ec; fs::remove_all(dir, ec); }\n";
    sources["services/note_service.cpp"] += "\nvoid planted2(const char* p) { ::unlink(p); }\n";
    const Verdict v = judge(sources);
    ASSERT_EQ(v.offenders.size(), 2u);
    EXPECT_TRUE(v.offenders[0].starts_with("services/item_service.cpp:")) << v.offenders[0];
    EXPECT_TRUE(v.offenders[0].ends_with(": fs::remove_all")) << v.offenders[0];
    EXPECT_TRUE(v.offenders[1].ends_with(": ::unlink")) << v.offenders[1];
}

}  // namespace
}  // namespace tamsorel
