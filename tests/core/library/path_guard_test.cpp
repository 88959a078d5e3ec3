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
#include "source_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {
namespace {

namespace fs = std::filesystem;

// Where a path-based call is right, and why it cannot reach an item's file through a link.
const Allowed kAllowed[] = {
    // The library folder itself and its own entries: the manifest, the lock file, the database
    // file and its log, looked at before or without the stored-file descriptors.
    {"library/library.cpp", "holds_a_folder", "::opendir", "files/ or trash/, once check_library_folders found no link there"},
    {"library/library.cpp", "check_library_folders", "::lstat", "the library folder's own sub-folders, links not followed"},
    {"library/library.cpp", "check_database_present", "::stat", "the database file and its log"},
    {"library/library.cpp", "open_library", "::stat", "the manifest"},
    {"library/create_library.cpp", "create_library", "fs::symlink_status", "the new library folder, before it exists"},
    {"library/create_library.cpp", "is_absent", "fs::symlink_status", "a folder of the new library's path, before it exists"},
    {"library/create_library.cpp", "make_folder", "fs::create_directories", "the new library folder's parents"},
    {"library/create_library.cpp", "make_folder", "fs::create_directory", "the new library folder, made by this call only"},
    {"library/create_library.cpp", "make_library", "fs::create_directory", "the new library folder's areas"},
    {"library/create_library.cpp", "make_library", "write_file_atomically", "the new library's manifest"},
    {"library/create_library.cpp", "NewLibraryFolders::remove", "fs::remove", "what a failed create made of the new library folder, only that"},
    {"library/library_lock.cpp", "open_library_folder", "::open", "the library folder itself, held by its flock while open; its entries are reached by the *at calls"},
    {"library/kept_files.cpp", "folder_shown", "::readlink", "/proc/self/fd, the folder of a kept file set aside, for the notice"},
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
    {"thumbnail/source_file.cpp", "open_source_picture", "::open", "a picture by the path its caller names, O_NOFOLLOW"},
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

// The comment that marks a line for an entry "#<mark>".
constexpr std::string_view kMarkComment = "// path-guard: ";

// ---------------------------------------------------------------------------------------------
// Which names are path-based calls (the scanner itself is source_calls.h's).

// The rule for one source text: it learns the file's aliases of std::filesystem as it goes.
NameRule path_rule() {
    auto aliases = std::make_shared<std::set<std::string, std::less<>>>(std::set<std::string, std::less<>>{"fs"});
    return [aliases](const NameAt& n) -> std::string {
        const std::vector<std::string_view>& parts = n.parts;
        const std::string_view last = n.last(), before = n.before();
        const bool names_filesystem = last == "filesystem" || (parts.size() == 1 && aliases->count(last));
        const bool in_filesystem =
            parts.size() > 1 &&
            (aliases->count(parts.front()) || std::find(parts.begin(), parts.end() - 1, "filesystem") != parts.end() - 1);
        if (names_filesystem && before == "=" && n.before(3) == "namespace") {
            aliases->emplace(n.before(2));  // namespace fs2 = std::filesystem;
            return "";
        }
        if (names_filesystem && before == "namespace" && n.before(2) == "using") return "using namespace std::filesystem";
        if (in_filesystem && kFsNames.count(last)) return "fs::" + std::string(last);
        if (parts.size() == 1 && last == "AT_FDCWD") return "AT_FDCWD";
        if (kStreamTypes.count(last) && (parts.size() == 1 || parts[parts.size() - 2] == "std")) {
            return "std::" + std::string(last);
        }
        if (n.after() != "(") return "";
        const auto posix = kPosixCalls.find(last);
        if (posix != kPosixCalls.end()) {
            // "::unlink(" is the C library's; "unlink(" and "std::remove(" are when their
            // arguments fit (and the first is no declaration).
            const bool in_std = parts.size() == 2 && parts[0] == "std";
            const bool plain = parts.size() == 1 && !n.global;
            const std::vector<int>& counts = posix->second;
            const bool fits = std::count(counts.begin(), counts.end(), n.argument_count()) > 0;
            if ((parts.size() == 1 && n.global) || (in_std && fits) || (plain && fits && n.called()))
                return "::" + std::string(last);
            return "";
        }
        if (kPathHelpers.count(last) && n.called()) return std::string(last);
        return "";
    };
}

// Every path-based call in one source text.
Scan path_calls(const std::string& file, std::string_view text) { return scan_calls(file, text, path_rule(), kMarkComment); }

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

Verdict judge(const std::map<std::string, std::string>& sources) {
    return judge_calls(sources, path_rule, kAllowed, kMarkComment);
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
