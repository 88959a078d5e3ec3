// The core reaches what a library keeps only through library/stored_files, which never follows a
// link nor crosses a mount beneath the library folder. A call that names a file by its path
// (std::filesystem operations and directory entries, open/stat/unlink/rename/xattr/... on a
// path, the *at calls with AT_FDCWD, fopen, file streams, the path-taking helpers of util)
// follows whatever it finds there, so anywhere else in src/core it may only stand where an entry
// of the allow-list below says why.
//
// An entry names the file (below src/core), where in it the call may stand, the call, and why it
// cannot reach an item's file through a link there:
//   {"import/import_tasks.cpp", "remove_tree_quietly", "fs::remove_all", "a temporary download folder"},
// `where` is the function the call stands in, as the guard names it: "name" for a free function,
// "Class::name" for a member (defined in its class or outside it), "Outer::Inner::name" for a
// nested class's; a call in a lambda stands in the function around the lambda, a call in the
// initializer of a variable outside any function in the variable's name. Or `where` is "#mark"
// for the one line that holds the comment "// path-guard: mark" (for a call outside any
// function, or one line of a long function). The call is named as the guard reports it: "fs::op"
// (however std::filesystem is spelt), "::call" for a C or POSIX call (with or without "::" or
// "std::"), "AT_FDCWD", "std::ifstream" and the other streams, a helper's own name. A failing
// run prints each offender as "file:line in where: call", the entry it needs but for its reason.
#include "core_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {
namespace {

namespace fs = std::filesystem;

struct Allowed {
    const char* file;   // below src/core
    const char* where;  // the function, or "#mark" for a marked line
    const char* call;   // as the guard names it
    const char* why;
};

// Where a path-based call is right, and why it cannot reach an item's file through a link.
const Allowed kAllowed[] = {
    // The library folder itself and its own entries: the manifest, the lock file, the database
    // file and its log, looked at before or without the stored-file descriptors.
    {"library/library.cpp", "holds_a_folder", "::opendir", "files/ or trash/, once check_library_folders found no link there"},
    {"library/library.cpp", "check_library_folders", "::lstat", "the library folder's own sub-folders, links not followed"},
    {"library/library.cpp", "check_database_present", "::stat", "the database file and its log"},
    {"library/library.cpp", "open_library", "::stat", "the manifest"},
    {"library/library.cpp", "open_library", "read_regular_file", "the manifest"},
    {"library/create_library.cpp", "create_library", "fs::symlink_status", "the new library folder, before it exists"},
    {"library/create_library.cpp", "is_absent", "fs::symlink_status", "a folder of the new library's path, before it exists"},
    {"library/create_library.cpp", "make_folder", "fs::create_directories", "the new library folder's parents"},
    {"library/create_library.cpp", "make_folder", "fs::create_directory", "the new library folder, made by this call only"},
    {"library/create_library.cpp", "make_library", "fs::create_directory", "the new library folder's areas"},
    {"library/create_library.cpp", "make_library", "write_file_atomically", "the new library's manifest"},
    {"library/create_library.cpp", "NewLibraryFolders::remove", "fs::remove", "what a failed create made of the new library folder, only that"},
    {"library/library_lock.cpp", "LibraryLock::acquire", "::stat", "the library folder, for its identity"},
    {"library/library_lock.cpp", "still_at_name", "::lstat", "the lock file, links not followed"},
    {"library/library_lock.cpp", "open_plain_lock_file", "::lstat", "the lock file, links not followed"},
    {"library/library_lock.cpp", "open_plain_lock_file", "::unlink", "a link or FIFO found at the lock file's name"},
    {"library/library_lock.cpp", "open_plain_lock_file", "::open", "the lock file, O_NOFOLLOW"},
    {"library/library_lock.cpp", "owner_named_at", "::open", "the lock file, O_NOFOLLOW, to read its owner"},
    {"library/library_lock.cpp", "take_lock_file", "::unlink", "a lock file left by an owner that is gone"},
    {"library/library_lock.cpp", "drop_lock_file", "::unlink", "this process's own lock file"},
    {"library/library_lock.cpp", "read_small_file", "::fopen", "/proc, for the lock's owner"},
    {"library/library_lock.cpp", "flock_holder", "::fopen", "/proc/locks, for the lock's holder"},
    {"library/library_lock.cpp", "runs_this_program", "::readlink", "/proc, for the lock's owner's program"},
    // The per-user files: the recent list and the logs.
    {"library/recent_libraries.cpp", "load_recent_libraries", "read_regular_file", "the recent-libraries list"},
    {"library/recent_libraries.cpp", "write_recent_libraries", "write_file_atomically", "the recent-libraries list"},
    {"library/recent_libraries.cpp", "write_recent_libraries", "fs::create_directories", "the config folder"},
    {"app/logging.cpp", "init", "fs::create_directories", "the log folder"},
    {"app/logging.cpp", "CappedFileSink::CappedFileSink", "fs::file_size", "the log file, at the limit already"},
    {"app/logging.cpp", "CappedFileSink::CappedFileSink", "fs::remove", "the log file, begun anew"},
    {"app/logging.cpp", "CappedFileSink::sink_it_", "fs::remove", "the log file, begun anew"},
    {"app/logging.cpp", "CappedFileSink::open_append", "::fopen", "the log file"},
    {"app/logging.cpp", "CappedFileSink::open_append", "fs::file_size", "the log file, for its size"},
    // What the user chose outside the library: files dropped or picked for import, an export
    // destination, a program to open items with.
    {"import/content_facts.cpp", "hash_file", "::open", "the import source the user dropped"},
    {"import/file_facts.cpp", "read_file_facts", "AT_FDCWD", "the import source's status and times, by its path"},
    {"import/source_file.cpp", "read_source", "::open", "the import source the user dropped, read once"},
    {"import/import_tasks.cpp", "folder_identity", "::stat", "the library folder, to tell it from the import sources"},
    {"services/export_copy.cpp", "export_copy", "::open", "the export copy in the folder the user chose, O_EXCL|O_NOFOLLOW"},
    {"services/export_copy.cpp", "export_copy", "::unlink", "a failed export copy in the folder the user chose"},
    {"services/item_service.cpp", "export_items", "::stat", "the export folder the user chose"},
    {"services/external_open.cpp", "existing_absolute", "::stat", "the program the user chose to open items with"},
    {"services/kept_texts.cpp", "open_folder", "fs::create_directories", "the program's own folder of kept texts"},
    {"services/kept_texts.cpp", "open_folder", "::open", "the program's own folder of kept texts, then reached by its descriptor"},
    // Temporary folders of one import: the download folder, the clipboard picture.
    {"import/import_tasks.cpp", "remove_tree_quietly", "fs::remove_all", "a temporary download folder"},
    {"import/import_tasks.cpp", "import_url_task", "fs::create_directories", "the system temporary folder"},
    {"import/import_tasks.cpp", "import_url_task", "::mkdir", "a temporary download folder, made by this call only"},
    {"import/import_tasks.cpp", "write_new_file", "::open", "the downloaded file in its temporary folder, O_EXCL"},
    {"import/import_tasks.cpp", "import_clipboard_task", "::unlink", "the clipboard picture in the temporary folder"},
    {"import/png_writer.cpp", "create_exclusive", "::open", "the clipboard picture in the temporary folder, O_EXCL"},
    {"import/png_writer.cpp", "create_exclusive", "::unlink", "a clipboard picture left there before"},
    {"import/png_writer.cpp", "write_png_file", "::unlink", "a clipboard picture that failed"},
    // Names of what is already open beneath the library: "/proc/self/fd/<fd>/<name>" (see
    // open_file_path), for decoders and readers that only open by name; O_NOFOLLOW at the name.
    {"thumbnail/source_file.cpp", "open_regular", "::open", "a stored file by its /proc/self/fd name"},
    {"thumbnail/thumbnail.cpp", "orientation_of", "::open", "a stored file by its /proc/self/fd name"},
    {"thumbnail/pdf_render.cpp", "PdfSource::open", "::open", "a stored PDF by its /proc/self/fd name"},
    {"metadata/exif.cpp", "open_picture", "::open", "a stored picture by its /proc/self/fd name, for its EXIF block"},
    // The program's own files.
    {"thumbnail/pdfium_binding.cpp", "names_regular_file", "::stat", "the PDF renderer library beside the program"},
    {"thumbnail/pdfium_binding.cpp", "program_folder", "fs::read_symlink", "/proc/self/exe"},
    // The helpers themselves, for the callers above.
    {"util/file_io.cpp", "open_regular_file", "::open", "the file its caller names"},
    {"util/file_io.cpp", "read_regular_file", "open_regular_file", "the file its caller names"},
    {"util/file_io.cpp", "write_file_atomically", "::open", "the temporary file beside its caller's file"},
    {"util/file_io.cpp", "write_file_atomically", "::rename", "the temporary file put in place of its caller's file"},
    {"util/file_io.cpp", "write_file_atomically", "::unlink", "the temporary file, after a failure"},
    {"util/blake3_hash.cpp", "blake3_file_hex", "open_regular_file", "the file its caller names"},
};

// ---------------------------------------------------------------------------------------------
// What counts as a path-based call.

// The names of std::filesystem that reach the disk by a path: its free functions, and the types
// whose members do (a directory_entry looks at, caches and refreshes its entry by its path, so
// `fs::directory_entry(p).exists()` is caught at the type). Reached through std::filesystem, a
// namespace alias of it, or a using-declaration (which is caught itself).
const std::set<std::string_view, std::less<>> kFsNames = {
    "exists", "is_regular_file", "is_directory", "is_symlink", "is_empty", "is_block_file", "is_character_file",
    "is_fifo", "is_socket", "is_other", "status", "symlink_status", "remove", "remove_all", "rename", "copy",
    "copy_file", "copy_symlink", "create_directory", "create_directories", "create_symlink",
    "create_directory_symlink", "create_hard_link", "file_size", "last_write_time", "permissions", "resize_file",
    "equivalent", "read_symlink", "canonical", "weakly_canonical", "relative", "proximate", "space",
    "hard_link_count", "current_path", "temp_directory_path", "directory_iterator",
    "recursive_directory_iterator", "directory_entry",
};

// C and POSIX calls that take a path, with the numbers of arguments each takes: written without
// "::" a call is only taken for one of these when its count fits, so a function of ours of the
// same name (a repository's rename(conn, id, name)) or std::remove of <algorithm> is not. Their
// *at forms resolve a name beneath an open folder, which is how stored_files hands folders out;
// with AT_FDCWD they are path-based again (caught apart).
const std::map<std::string_view, std::vector<int>, std::less<>> kPosixCalls = {
    {"open", {2, 3}}, {"open64", {2, 3}}, {"creat", {2}}, {"stat", {2}}, {"stat64", {2}}, {"lstat", {2}},
    {"lstat64", {2}}, {"access", {2}}, {"euidaccess", {2}}, {"unlink", {1}}, {"remove", {1}}, {"rename", {2}},
    {"mkdir", {2}}, {"rmdir", {1}}, {"opendir", {1}}, {"scandir", {4}}, {"ftw", {3}}, {"nftw", {4}},
    {"chdir", {1}}, {"chmod", {2}}, {"lchmod", {2}}, {"chown", {3}}, {"lchown", {3}}, {"truncate", {2}},
    {"truncate64", {2}}, {"readlink", {3}}, {"realpath", {2}}, {"symlink", {2}}, {"link", {2}},
    {"utime", {2}}, {"utimes", {2}}, {"lutimes", {2}}, {"mkfifo", {2}}, {"mknod", {3}}, {"statfs", {2}},
    {"statvfs", {2}}, {"fopen", {2}}, {"fopen64", {2}}, {"freopen", {3}}, {"mkstemp", {1}},
    {"mkostemp", {2}}, {"mkdtemp", {1}}, {"setxattr", {5}}, {"lsetxattr", {5}}, {"getxattr", {4}},
    {"lgetxattr", {4}}, {"listxattr", {3}}, {"llistxattr", {3}}, {"removexattr", {2}},
    {"lremovexattr", {2}},
};

// File streams, which open by a path whatever member does the opening.
const std::set<std::string_view, std::less<>> kStreamTypes = {
    "ifstream", "ofstream", "fstream", "filebuf", "basic_ifstream", "basic_ofstream", "basic_fstream",
    "basic_filebuf", "wifstream", "wofstream", "wfstream", "wfilebuf",
};

// The core's own helpers that open what a path names (util/file_io.h, util/blake3_hash.h).
const std::set<std::string_view, std::less<>> kPathHelpers = {
    "read_regular_file", "write_file_atomically", "open_regular_file", "blake3_file_hex",
};

// Words after which a name and its "(" are a call; after any other word they declare it.
const std::set<std::string_view, std::less<>> kBeforeACall = {
    "return", "co_return", "co_await", "co_yield", "throw", "case", "else", "do", "not", "and", "or", "new", "sizeof",
};

// The comment that marks a line for an entry "#<mark>".
constexpr std::string_view kMarkComment = "// path-guard: ";

// ---------------------------------------------------------------------------------------------
// The scanner: the text without comments and literals, cut into tokens, read once with the
// braces it opens, so that each call is known with the function it stands in.

struct Token {
    std::string_view text;
    int line;
};

bool is_word(std::string_view t) { return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_'); }

std::vector<Token> tokens_of(std::string_view code, int line = 1) {
    std::vector<Token> out;
    for (std::size_t i = 0; i < code.size();) {
        const auto c = static_cast<unsigned char>(code[i]);
        if (std::isspace(c)) {
            if (c == '\n') ++line;
            ++i;
            continue;
        }
        std::size_t n = 1;
        if (std::isalnum(c) || c == '_') {
            while (i + n < code.size() && (std::isalnum(static_cast<unsigned char>(code[i + n])) || code[i + n] == '_')) ++n;
        } else {
            const std::string_view two = code.substr(i, 2);
            if (two == "::" || two == "->" || two == "&&" || two == "||") n = 2;
        }
        out.push_back({code.substr(i, n), line});
        i += n;
    }
    return out;
}

struct Call {
    std::string file;
    int line;
    std::string where;  // the function it stands in, "" outside any
    std::string mark;   // the mark of its line, "" when it has none
    std::string call;
};

class Scanner {
public:
    Scanner(const std::vector<Token>& t, std::set<std::string, std::less<>>& fs_aliases, std::vector<Call>& out)
        : t_(t), aliases_(fs_aliases), out_(out) {}

    // Scans every token; `function`: the tokens are the body of that function (a macro's). False
    // when the braces do not pair up, so that the functions named may be wrong.
    bool run(const std::string& function = "") {
        if (!function.empty()) scopes_.push_back({Kind::Function, function});
        for (std::size_t i = 0; i < t_.size(); ++i) {
            const std::string_view x = t_[i].text;
            if (x == "{") open_brace(i);
            else if (x == "}" && !close_brace(i)) return false;
            else if (!in_function()) follow_head(i);
            if (is_word(x) ? text(i - 1) != "::" : x == "::" && is_word(text(i + 1)) && !qualifies(i - 1))
                look_at_name(i);
        }
        return scopes_.size() == (function.empty() ? 0u : 1u) && paren_ == 0;
    }

private:
    enum class Kind {
        Namespace,  // also extern "C" and the like
        Class,      // also an enum
        Function,   // also a variable's initializer
        Block,      // any brace inside a function
        Inner,      // a brace inside a declaration outside functions: the declaration goes on after it
    };
    struct Scope {
        Kind kind;
        std::string name;  // a Class's or Function's, with its enclosing classes
        std::size_t head = 0;
        int paren = 0;
    };

    std::string_view text(std::size_t i) const { return i < t_.size() ? t_[i].text : std::string_view(); }
    bool ends_a_name(std::size_t i) const { return is_word(text(i)) || text(i) == ">"; }
    // Whether the token at `i` names what a "::" after it is in ("a::b", "T<U>::b"; "return ::b" is global).
    bool qualifies(std::size_t i) const { return ends_a_name(i) && !kBeforeACall.count(text(i)); }
    bool in_function() const {
        return !scopes_.empty() && (scopes_.back().kind == Kind::Function || scopes_.back().kind == Kind::Block);
    }
    std::string where() const {
        for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
            if (s->kind == Kind::Function || s->kind == Kind::Class) return s->name;
        }
        return "";
    }
    std::string enclosing_class() const {
        for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
            if (s->kind == Kind::Class) return s->name + "::";
            if (s->kind != Kind::Inner) return "";
        }
        return "";
    }

    // The declaration outside functions that the next "{" opens: its tokens since the last ";",
    // "{" or "}" (and the access specifier before it) at that level, and its parentheses.
    void follow_head(std::size_t i) {
        const std::string_view x = text(i);
        if (x == "(") ++paren_;
        else if (x == ")") --paren_;
        else if (x == ";" && paren_ == 0) end_head(i);
        else if (x == ":" && i == head_ + 1 && (text(head_) == "public" || text(head_) == "private" || text(head_) == "protected"))
            head_ = i + 1;
    }

    void open_brace(std::size_t i) {
        Scope s{Kind::Block, "", head_, paren_};
        if (!in_function()) {
            if (paren_ > 0 || in_member_initializers(i)) {
                s.kind = Kind::Inner;
            } else {
                name_declaration(head_, i, s);
                name_calls_in_head(s);
            }
        }
        scopes_.push_back(std::move(s));
        head_ = i + 1;
        paren_ = 0;
    }

    bool close_brace(std::size_t i) {
        if (scopes_.empty()) return false;
        const Scope s = std::move(scopes_.back());
        scopes_.pop_back();
        head_ = s.kind == Kind::Inner ? s.head : i + 1;
        paren_ = s.kind == Kind::Inner ? s.paren : 0;
        if (s.kind != Kind::Inner) in_head_.clear();
        return true;
    }

    // A declaration ends at `i` (its ";"): a variable's initializer names the variable.
    void end_head(std::size_t i) {
        const std::string_view first = text(head_);
        if (head_ < i && first != "using" && first != "namespace" && first != "typedef") {
            Scope s{Kind::Block, ""};
            name_declaration(head_, i, s);
            name_calls_in_head(s);
        }
        in_head_.clear();
        head_ = i + 1;
    }

    // The calls made in a declaration outside functions (a constructor's initializers, a default
    // argument, a variable's initializer) stand in what it declares.
    void name_calls_in_head(const Scope& s) {
        if (s.kind == Kind::Function) {
            for (std::size_t k : in_head_) out_[k].where = s.name;
        }
        in_head_.clear();
    }

    // The first "(" at the top of [b, e) that opens a parameter list (not decltype(...) and the
    // like); e when there is none.
    std::size_t parameters(std::size_t b, std::size_t e) const {
        int depth = 0;
        for (std::size_t k = b; k < e; ++k) {
            const std::string_view x = text(k);
            if (x == "(" && depth == 0 && k > b) {
                const std::string_view before = text(k - 1);
                if (before != "decltype" && before != "alignas" && before != "noexcept" && before != "__attribute__")
                    return k;
            }
            if (x == "(" || x == "[") ++depth;
            else if (x == ")" || x == "]") --depth;
        }
        return e;
    }

    std::size_t closing(std::size_t open, std::size_t e) const {
        int depth = 0;
        for (std::size_t k = open; k < e; ++k) {
            if (text(k) == "(") ++depth;
            else if (text(k) == ")" && --depth == 0) return k;
        }
        return e;
    }

    // A "{" after a member's name in a constructor's initializers ("X() : a_{1}, b_(2) {").
    bool in_member_initializers(std::size_t i) const {
        if (!ends_a_name(i - 1)) return false;
        const std::size_t open = parameters(head_, i);
        for (std::size_t k = closing(open, i); k < i; ++k) {
            if (text(k) == ":") return true;
        }
        return false;
    }

    // The name that ends at token `last` ("Class::name", "~Class", "name<T>").
    std::string name_ending_at(std::size_t last, std::size_t b) const {
        std::size_t k = last;
        if (text(k) == ">") {
            for (int depth = 0; k > b; --k) {
                if (text(k) == ">") ++depth;
                else if (text(k) == "<" && --depth == 0) break;
            }
            --k;
        }
        if (!is_word(text(k))) return "";
        std::string name(text(k));
        while (k >= b + 1 && text(k - 1) == "~") name = "~" + name, --k;
        while (k >= b + 2 && text(k - 1) == "::" && is_word(text(k - 2))) name = std::string(text(k - 2)) + "::" + name, k -= 2;
        return name;
    }

    // What the declaration in [b, e) is whose "{" is at e, and its name.
    void name_declaration(std::size_t b, std::size_t e, Scope& s) const {
        for (;;) {  // template <...> and [[attributes]] first
            if (text(b) == "template" && text(b + 1) == "<") {
                int depth = 0;
                for (++b; b < e; ++b) {
                    if (text(b) == "<") ++depth;
                    else if (text(b) == ">" && --depth == 0) break;
                }
                ++b;
            } else if (text(b) == "[" && text(b + 1) == "[") {
                while (b < e && !(text(b) == "]" && text(b - 1) == "]")) ++b;
                ++b;
            } else {
                break;
            }
        }
        const std::string_view first = text(b);
        if (b >= e || first == "namespace" || first == "inline" || (first == "extern" && b + 1 == e)) {
            s.kind = Kind::Namespace;
            return;
        }
        std::size_t open = parameters(b, e);
        std::size_t equals = e;
        for (std::size_t k = b; k < open; ++k) {
            if (text(k) == "operator") {
                // operator()(...), operator==(...), operator bool(): the name runs to its "(".
                std::string name = "operator";
                std::size_t p = k + 1;
                if (text(p) == "(" && text(p + 1) == ")") name += "()", p += 2;
                for (; p < e && text(p) != "("; ++p) name += text(p);
                const std::string owner = k >= b + 2 && text(k - 1) == "::" ? name_ending_at(k - 2, b) + "::" : "";
                s.kind = Kind::Function;
                s.name = enclosing_class() + owner + name;
                return;
            }
            if (text(k) == "=" && equals == e) equals = k;
        }
        if ((first == "class" || first == "struct" || first == "union" || first == "enum") && open == e) {
            std::size_t k = b + 1;
            while (k < e && (text(k) == "class" || text(k) == "struct" || text(k) == "alignas" || text(k) == "[")) {
                if (text(k) == "alignas") k = closing(k + 1, e);
                if (text(k) == "[") while (k < e && text(k) != "]") ++k;
                ++k;
            }
            s.kind = Kind::Class;
            s.name = enclosing_class() + (is_word(text(k)) ? std::string(text(k)) : "");
            return;
        }
        s.kind = Kind::Function;
        std::size_t last = e - 1;  // a variable initialized with braces
        if (equals < e) {          // a variable initialized from "= ...": its name before any "[]"
            last = equals - 1;
            while (last > b && text(last) == "]") {
                while (last > b && text(last) != "[") --last;
                --last;
            }
        } else if (open < e) {
            last = open - 1;  // a function
        }
        s.name = enclosing_class() + name_ending_at(last, b);
    }

    // The arguments of the call whose "(" is at `open`.
    int argument_count(std::size_t open) const {
        int depth = 0, commas = 0;
        for (std::size_t k = open; k < t_.size(); ++k) {
            const std::string_view x = text(k);
            if (x == "(" || x == "[" || x == "{") ++depth;
            else if (x == ")" || x == "]" || x == "}") {
                if (--depth == 0) return k == open + 1 ? 0 : commas + 1;
            } else if (x == "," && depth == 1) {
                ++commas;
            }
        }
        return -1;
    }

    // Whether a name at `i` with "(" after it is called rather than declared.
    bool called(std::size_t i) const {
        if (i == 0) return true;
        const std::string_view before = text(i - 1);
        if (is_word(before)) return kBeforeACall.count(before) > 0;
        return before != ">" && before != "*" && before != "&" && before != "~" && before != "." && before != "->";
    }

    // The qualified name that starts at `i` ("::a::b", "a::b", "a"); a path-based one is recorded.
    void look_at_name(std::size_t i) {
        const bool global = text(i) == "::";
        std::vector<std::string_view> parts;
        std::size_t k = global ? i + 1 : i;
        for (;; k += 2) {
            parts.push_back(text(k));
            if (!(qualifies(k) && text(k + 1) == "::" && is_word(text(k + 2)))) break;
        }
        const std::size_t after = k + 1;
        const std::string_view before = i > 0 ? text(i - 1) : std::string_view();
        if (before == "." || before == "->") return;  // a member of something else
        const std::string_view last = parts.back();
        const bool names_filesystem = last == "filesystem" || (parts.size() == 1 && aliases_.count(last));
        const bool in_filesystem =
            parts.size() > 1 &&
            (aliases_.count(parts.front()) || std::find(parts.begin(), parts.end() - 1, "filesystem") != parts.end() - 1);
        if (names_filesystem && i >= 2 && before == "=" && text(i - 3) == "namespace") {
            aliases_.emplace(text(i - 2));  // namespace fs2 = std::filesystem;
        } else if (names_filesystem && before == "namespace" && i >= 2 && text(i - 2) == "using") {
            record(i, "using namespace std::filesystem");
        } else if (in_filesystem && kFsNames.count(last)) {
            record(i, "fs::" + std::string(last));
        } else if (parts.size() == 1 && last == "AT_FDCWD") {
            record(i, "AT_FDCWD");
        } else if (kStreamTypes.count(last) && (parts.size() == 1 || parts[parts.size() - 2] == "std")) {
            record(i, "std::" + std::string(last));
        } else if (text(after) == "(") {
            const auto posix = kPosixCalls.find(last);
            if (posix != kPosixCalls.end()) {
                // "::unlink(" is the C library's; "unlink(" and "std::remove(" are when their
                // arguments fit (and the first is no declaration).
                const bool in_std = parts.size() == 2 && parts[0] == "std";
                const bool plain = parts.size() == 1 && !global;
                const std::vector<int>& counts = posix->second;
                const bool fits = std::count(counts.begin(), counts.end(), argument_count(after)) > 0;
                if ((parts.size() == 1 && global) || (in_std && fits) || (plain && fits && called(i)))
                    record(i, "::" + std::string(last));
            } else if (kPathHelpers.count(last) && called(i)) {
                record(i, std::string(last));
            }
        }
    }

    void record(std::size_t i, std::string call) {
        if (!in_function()) in_head_.push_back(out_.size());
        out_.push_back({"", t_[i].line, where(), "", std::move(call)});
    }

    const std::vector<Token>& t_;
    std::set<std::string, std::less<>>& aliases_;
    std::vector<Call>& out_;
    std::vector<Scope> scopes_;
    std::size_t head_ = 0;            // where the declaration under way outside functions began
    int paren_ = 0;                   // its open parentheses
    std::vector<std::size_t> in_head_;  // the calls recorded in it so far, by their place in out_
};

struct Scan {
    std::vector<Call> calls;  // in the order of their lines
    bool followed = true;     // false when the braces did not pair up
};

// Every path-based call in one source text.
Scan path_calls(const std::string& file, std::string_view text) {
    std::set<std::string, std::less<>> fs_aliases = {"fs"};
    std::vector<Define> defines;
    const std::string code = code_only(text, &defines);
    Scan scan;
    scan.followed = Scanner(tokens_of(code), fs_aliases, scan.calls).run();
    for (const Define& d : defines) {
        const std::vector<Token> tokens = tokens_of(d.body, d.line);
        if (tokens.empty() || !is_word(tokens[0].text)) continue;
        // The parameters of a macro whose name "(" follows at once are no call.
        std::size_t body = 1;
        const std::size_t name_end = static_cast<std::size_t>(tokens[0].text.data() - d.body.data()) + tokens[0].text.size();
        if (name_end < d.body.size() && d.body[name_end] == '(') {
            while (body < tokens.size() && tokens[body].text != ")") ++body;
            ++body;
        }
        const std::vector<Token> rest(tokens.begin() + static_cast<std::ptrdiff_t>(std::min(body, tokens.size())), tokens.end());
        scan.followed &= Scanner(rest, fs_aliases, scan.calls).run("#define " + std::string(tokens[0].text));
    }
    // Each line's mark, read from the text as written.
    std::map<int, std::string> marks;
    std::istringstream lines{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::size_t at = line.find(kMarkComment);
        if (at == std::string::npos) continue;
        std::istringstream word(line.substr(at + kMarkComment.size()));
        word >> marks[number];
    }
    for (Call& c : scan.calls) {
        c.file = file;
        if (auto m = marks.find(c.line); m != marks.end()) c.mark = m->second;
    }
    std::stable_sort(scan.calls.begin(), scan.calls.end(), [](const Call& a, const Call& b) { return a.line < b.line; });
    return scan;
}

// ---------------------------------------------------------------------------------------------
// The core's sources and the verdict on them.

// The core's sources by their path below src/core, stored_files itself left out.
const std::map<std::string, std::string>& core_sources() {
    static const std::map<std::string, std::string> sources = [] {
        std::map<std::string, std::string> out = read_core_sources(fs::path(TAMSOREL_SOURCE_DIR) / "src" / "core");
        std::erase_if(out, [](const auto& source) { return source.first.starts_with("library/stored_files."); });
        return out;
    }();
    return sources;
}

bool allows(const Allowed& a, const Call& c) {
    if (c.file != a.file || c.call != a.call) return false;
    const std::string_view where = a.where;
    return where.starts_with("#") ? !c.mark.empty() && where.substr(1) == c.mark : where == c.where;
}

// The calls no entry allows (and the files whose braces the guard could not follow), and the
// entries no call uses any more.
struct Verdict {
    std::vector<std::string> offenders;  // "file:line in where: call"
    std::vector<std::string> unused;     // "file, where, call"
};

Verdict judge(const std::map<std::string, std::string>& sources) {
    std::vector<bool> used(std::size(kAllowed), false);
    Verdict v;
    for (const auto& [file, text] : sources) {
        const Scan scan = path_calls(file, text);
        if (!scan.followed) v.offenders.push_back(file + ": its braces do not pair up, so its functions are not known");
        for (const Call& c : scan.calls) {
            bool allowed = false;
            for (std::size_t i = 0; i < std::size(kAllowed); ++i) {
                if (allows(kAllowed[i], c)) allowed = used[i] = true;
            }
            if (allowed) continue;
            const std::string where = c.where.empty() ? "(no function)" : c.where;
            v.offenders.push_back(c.file + ":" + std::to_string(c.line) + " in " + where +
                                  (c.mark.empty() ? "" : " #" + c.mark) + ": " + c.call);
        }
    }
    for (std::size_t i = 0; i < std::size(kAllowed); ++i) {
        if (!used[i]) v.unused.push_back(std::string(kAllowed[i].file) + ", " + kAllowed[i].where + ", " + kAllowed[i].call);
    }
    return v;
}

std::vector<std::string> call_names(std::string_view code) {
    std::vector<std::string> names;
    for (const Call& c : path_calls("x.cpp", code).calls) names.push_back(c.call);
    return names;
}

// Each form a path-based call takes, and code that only looks like one.
TEST(PathGuard, RecognisesEachFormOfAPathBasedCall) {
    struct Case {
        const char* code;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        // std::filesystem, however it is spelt and whatever it is called on.
        {"fs::remove_all(dir, ec);", {"fs::remove_all"}},
        {"if (std::filesystem::exists(p)) {}", {"fs::exists"}},
        {"std :: filesystem :: remove ( p );", {"fs::remove"}},
        {"return ::std::filesystem::is_directory(p);", {"fs::is_directory"}},
        {"if (fs::directory_entry(p).exists()) {}", {"fs::directory_entry"}},
        {"void look(const std::filesystem::directory_entry& e) { e.refresh(); }", {"fs::directory_entry"}},
        {"for (const auto& e : fs::recursive_directory_iterator(d)) {}", {"fs::recursive_directory_iterator"}},
        {"namespace fs2 = std::filesystem; void f() { fs2::rename(a, b); }", {"fs::rename"}},
        {"namespace stdfs = ::std::filesystem; void f() { stdfs::copy_file(a, b); }", {"fs::copy_file"}},
        {"using namespace std::filesystem;", {"using namespace std::filesystem"}},
        {"using namespace fs;", {"using namespace std::filesystem"}},
        {"using std::filesystem::remove;", {"fs::remove"}},
        {"fs::last_write_time(p, t); fs::permissions(p, fs::perms::owner_all); fs::resize_file(p, 0);",
         {"fs::last_write_time", "fs::permissions", "fs::resize_file"}},
        {"auto c = fs::weakly_canonical(p); auto r = fs::relative(p, base);", {"fs::weakly_canonical", "fs::relative"}},
        // C and POSIX calls: with "::", without it, with "std::", on a path or a char*.
        {"int fd = ::open(p.c_str(), O_RDONLY);", {"::open"}},
        {"std::remove(p.c_str());", {"::remove"}},
        {"if (std::rename(from, to) != 0) {}", {"::rename"}},
        {"void drop(const char* p) { unlink(p); }", {"::unlink"}},
        {"if (!unlink(p)) {}", {"::unlink"}},
        {"::unlink(\n    p);", {"::unlink"}},
        {"return ::stat(p.c_str(), &st) == 0;", {"::stat"}},
        {"remove(name); rename(a, b);", {"::remove", "::rename"}},
        {"truncate(p, 0); ::chmod(p, 0600); chown(p, 0, 0); ::lchown(p, 0, 0);",
         {"::truncate", "::chmod", "::chown", "::lchown"}},
        {"::utimes(p, tv); utime(p, nullptr); ::lutimes(p, tv);", {"::utimes", "::utime", "::lutimes"}},
        {"link(a, b); ::symlink(a, b); ::mkdir(p, 0700); rmdir(p);", {"::link", "::symlink", "::mkdir", "::rmdir"}},
        {"DIR* d = opendir(p); char* t = ::mkdtemp(tmpl);", {"::opendir", "::mkdtemp"}},
        {"std::FILE* f = std::fopen(p, \"r\"); FILE* g = fopen(p, \"w\");", {"::fopen", "::fopen"}},
        {"::setxattr(p, \"user.a\", v, n, 0); lsetxattr(p, k, v, n, 0);", {"::setxattr", "::lsetxattr"}},
        {"getxattr(p, k, v, n); ::listxattr(p, b, n); removexattr(p, k);", {"::getxattr", "::listxattr", "::removexattr"}},
        // The *at calls with the working folder instead of an open one.
        {"::renameat(AT_FDCWD, a, AT_FDCWD, b);", {"AT_FDCWD", "AT_FDCWD"}},
        {"::utimensat(AT_FDCWD, p.c_str(), t, 0);", {"AT_FDCWD"}},
        // Streams, the core's path-taking helpers, macros.
        {"std::ifstream in(p);", {"std::ifstream"}},
        {"std::ofstream out; out.open(p);", {"std::ofstream"}},
        {"std::basic_filebuf<char> b;", {"std::basic_filebuf"}},
        {"auto t = read_regular_file(p, 10); TAM_TRY(write_file_atomically(p, t));",
         {"read_regular_file", "write_file_atomically"}},
        {"#define DROP(p) ::unlink(p)\n", {"::unlink"}},
        {"#define GONE(p) \\\n    std::filesystem::remove(p)\n", {"fs::remove"}},
        // Not path-based: descriptors, members, our own functions and words that only look alike.
        {"auto f = StoredFolder::open(at);", {}},
        {"TAM_TRY(rows->open(path)); file.open(source); e.exists(); it->status(ec);", {}},
        {"::openat(folder.fd(), name.c_str(), O_RDONLY); ::unlinkat(fd, n, 0); ::fstat(fd, &st);", {}},
        {"struct stat st {}; if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {}", {}},
        {"fs::path p = root / \"files\"; fs::file_type t{}; auto n = p.filename(); fs::perms m{};", {}},
        {"return rename(conn, id, name);", {}},
        {"queue_.erase(std::remove(queue_.begin(), queue_.end(), task), queue_.end());", {}},
        {"Status open(const fs::path& path); int unlink(const char* p); static Result<X> remove(int id);", {}},
        {"// fs::remove(p) in a comment, \"::open(\" in a string", {}},
        {"/* ::stat(p.c_str()) */ int x = '\"'; int y = 1'000;", {}},
        {"const char* sql = R\"x(::unlink(p) \" fs::remove(p))x\";", {}},
        {"#include <fstream>\n#include <filesystem>\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(call_names(c.code), c.calls) << c.code;
}

// The function a call stands in, as an entry names it.
TEST(PathGuard, NamesTheFunctionEachCallStandsIn) {
    const std::string source = R"(
namespace tamsorel::x {
namespace {
void free_function(const char* p) { ::unlink(p); }
template <class F>
auto with_trailing(F f) -> std::optional<std::invoke_result_t<F, int>> { ::unlink(p); return f(1); }
enum class Kind { A, B };
}  // namespace

class Outer {
public:
    Outer(int a) : a_{a}, b_(fs::exists(p)) { ::unlink(q); }
    ~Outer() { ::unlink(p); }
    void in_class(Opt o = {}) const {
        auto later = [this] { ::unlink(p); };
        struct Local { void f() { ::unlink(p); } };
    }
    bool operator()(int) { return ::unlink(p) == 0; }
    struct Inner {
        void deep() { ::unlink(p); }
    };
private:
    int n_{0};
    std::ifstream in_;
};

void Outer::Inner::out_of_class() { ::unlink(p); }
const bool kThere = fs::exists(p);
const auto kDrop = [](const char* p) { ::unlink(p); };
extern "C" {
int c_function() { return ::unlink(p); }
}
#define DROP(p) ::unlink(p)
}  // namespace tamsorel::x
)";
    std::vector<std::string> found;
    const Scan scan = path_calls("x.cpp", source);
    EXPECT_TRUE(scan.followed);
    for (const Call& c : scan.calls) found.push_back(c.where + ": " + c.call);
    EXPECT_EQ(found, (std::vector<std::string>{
                         "free_function: ::unlink",
                         "with_trailing: ::unlink",
                         "Outer::Outer: fs::exists",
                         "Outer::Outer: ::unlink",
                         "Outer::~Outer: ::unlink",
                         "Outer::in_class: ::unlink",
                         "Outer::in_class: ::unlink",
                         "Outer::operator(): ::unlink",
                         "Outer::Inner::deep: ::unlink",
                         "Outer::in_: std::ifstream",
                         "Outer::Inner::out_of_class: ::unlink",
                         "kThere: fs::exists",
                         "kDrop: ::unlink",
                         "c_function: ::unlink",
                         "#define DROP: ::unlink",
                     }));
    // Braces that do not pair up leave the functions unknown, and say so.
    EXPECT_FALSE(path_calls("x.cpp", "void f() { ::unlink(p); } }").followed);
    EXPECT_FALSE(path_calls("x.cpp", "void f() { ::unlink(p);").followed);
}

// An entry allows its call in its function, or on its marked line, and nowhere else in its file.
TEST(PathGuard, AnEntryAllowsItsCallOnlyWhereItSays) {
    const Scan scan = path_calls("services/export_copy.cpp", R"(
Result<fs::path> export_copy(int source, const fs::path& dir) {
    int fd = ::open(p.c_str(), O_CREAT | O_EXCL);
    ::unlink(p.c_str());
}
void leftover(const fs::path& p) {
    ::unlink(p.c_str());
    ::unlink(p.c_str());  // path-guard: leftover-copy
}
)");
    ASSERT_EQ(scan.calls.size(), 4u);
    const Allowed in_function{"services/export_copy.cpp", "export_copy", "::unlink", ""};
    const Allowed on_line{"services/export_copy.cpp", "#leftover-copy", "::unlink", ""};
    const Allowed other_file{"services/item_service.cpp", "export_copy", "::unlink", ""};
    const Allowed other_call{"services/export_copy.cpp", "export_copy", "::rename", ""};
    std::vector<std::string> allowed_by;
    for (const Call& c : scan.calls) {
        std::string by;
        for (const Allowed* a : {&in_function, &on_line, &other_file, &other_call}) {
            if (allows(*a, c)) by += a->where;
        }
        allowed_by.push_back(c.call + " " + by);
    }
    EXPECT_EQ(allowed_by, (std::vector<std::string>{"::open ", "::unlink export_copy", "::unlink ", "::unlink #leftover-copy"}));
}

// Each form planted on its own in a function of its own in a file of the core is reported with
// its file, function and call, also in files whose entries allow the same call elsewhere.
TEST(PathGuard, CatchesEachFormPlantedInTheCore) {
    struct Plant {
        const char* file;
        const char* code;
        const char* call;
    };
    const Plant plants[] = {
        {"services/export_copy.cpp", "::unlink(p);", "::unlink"},
        {"services/export_copy.cpp", "::open(p, O_RDONLY);", "::open"},
        {"import/import_tasks.cpp", "std::error_code ec; fs::remove_all(d, ec);", "fs::remove_all"},
        {"import/import_tasks.cpp", "::mkdir(p, 0700);", "::mkdir"},
        {"services/item_service.cpp", "std::remove(p);", "::remove"},
        {"services/item_service.cpp", "std::rename(p, \"x\");", "::rename"},
        {"services/note_service.cpp", "unlink(p);", "::unlink"},
        {"services/note_service.cpp", "if (fs::directory_entry(d).exists()) {}", "fs::directory_entry"},
        {"services/library_content/refresh.cpp", "namespace fs2 = std::filesystem; fs2::remove(d);", "fs::remove"},
        {"services/library_content/refresh.cpp", "::setxattr(p, \"user.a\", p, 1, 0);", "::setxattr"},
        {"library/library.cpp", "::utimensat(AT_FDCWD, p, nullptr, 0);", "AT_FDCWD"},
        {"library/library.cpp", "truncate(p, 0);", "::truncate"},
        {"import/record_batch.cpp", "::chmod(p, 0600);", "::chmod"},
        {"import/record_batch.cpp", "::utimes(p, nullptr);", "::utimes"},
        {"thumbnail/thumbnail.cpp", "::symlink(p, \"x\");", "::symlink"},
        {"thumbnail/thumbnail.cpp", "std::FILE* f = std::fopen(p, \"r\"); (void)f;", "::fopen"},
        {"repository/database.cpp", "std::ifstream in(d);", "std::ifstream"},
        {"repository/database.cpp", "(void)fs::exists(d);", "fs::exists"},
        {"util/file_io.cpp", "::rename(p, \"x\");", "::rename"},
        {"app/logging.cpp", "(void)read_regular_file(d, 1);", "read_regular_file"},
    };
    for (const Plant& plant : plants) {
        auto sources = std::map<std::string, std::string>{{plant.file, core_sources().at(plant.file)}};
        sources[plant.file] += "\nnamespace tamsorel {\nvoid planted(const char* p, const std::filesystem::path& d) {\n    " +
                               std::string(plant.code) + "\n}\n}  // namespace tamsorel\n";
        const Verdict v = judge(sources);
        ASSERT_EQ(v.offenders.size(), 1u) << plant.code << "\n" << testing::PrintToString(v.offenders);
        EXPECT_TRUE(v.offenders[0].starts_with(std::string(plant.file) + ":")) << v.offenders[0];
        EXPECT_TRUE(v.offenders[0].ends_with(std::string(" in planted: ") + plant.call)) << v.offenders[0];
    }
}

// A new path-based call outside stored_files fails here, and so does an allow-list entry that
// no call needs any more.
TEST(PathGuard, CoreReachesLibraryFilesOnlyThroughStoredFiles) {
    const auto& sources = core_sources();
    ASSERT_TRUE(sources.contains("services/item_service.cpp")) << "the sources were not found";
    const Verdict v = judge(sources);
    EXPECT_EQ(v.offenders, std::vector<std::string>{}) << "reach library files through library/stored_files.h";
    EXPECT_EQ(v.unused, std::vector<std::string>{}) << "remove these entries from the allow-list";
}

}  // namespace
}  // namespace tamsorel
