// A picture's bytes are read only through metadata/picture_bytes, which takes what a read holds
// from a reservation first. So nowhere in src/core (any folder, any file) may code read a file's
// bytes itself, or hand a file, a stream or a descriptor to a library that reads it itself,
// unless an entry of the allow-list below names the function and says why what it reads is no
// picture, or why it holds nothing of one. A read in any spelling counts: the system's reads and
// maps of a file with or without "::", the C library's stream reads, C++ file streams, the
// decoders' and Exiv2's own file access, the core's whole-file helpers, and the kernel's copies
// from one file to another (they take a file's bytes as a read does, and a copy into a pipe is a
// read by another name). Reads from memory, through a read function or a source manager of our
// own, and maps of fresh memory are not reads of a file.
//
// An entry names the file (below src/core), the function the call stands in (as source_calls.h
// names it), the call as the guard reports it, and why.
#include "source_calls.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {
namespace {

namespace fs = std::filesystem;

const Allowed kAllowed[] = {
    // The reader itself.
    {"metadata/picture_bytes.cpp", "PictureBytes::read_into", "::pread", "the one reader of a picture's bytes"},
    // The import reads the open source once, into its own bounded buffers, and copies it.
    {"import/source_file.cpp", "read_held", "::pread", "the import source read whole once into the import's content buffers"},
    {"import/source_file.cpp", "read_for_body", "::pread", "a text file read for its body, bounded by the text body limit"},
    {"import/file_copy.cpp", "copy_range", "::copy_file_range", "the stored copy of an import source, in the kernel"},
    {"import/file_copy.cpp", "copy_range", "::pread", "the stored copy of an import source, a buffer at a time"},
    {"services/export_copy.cpp", "copy_contents", "::read", "an item's copy into the folder the user chose, a buffer at a time"},
    // Hashing holds a piece at a time and keeps only the digest.
    {"util/blake3_hash.cpp", "update_range", "::pread", "a file hashed a piece at a time (a streamed import source among them)"},
    // Small files of the program's own, read whole by the core's helper up to their caller's bound.
    {"util/file_io.cpp", "read_open_file", "::read", "the helper that reads a small file whole, up to its caller's bound"},
    {"util/file_io.cpp", "read_regular_file", "read_open_file", "the helper, by path"},
    {"library/stored_files.cpp", "read_stored_file", "read_open_file", "the helper, beneath a library"},
    {"library/library.cpp", "open_library", "read_open_file", "the manifest"},
    {"library/recent_libraries.cpp", "load_recent_libraries", "read_regular_file", "the recent-libraries list"},
    {"library/uncommitted_folders.cpp", "for_each_listed_piece", "::read", "the list of uncommitted import folders, streamed"},
    {"library/uncommitted_folders.cpp", "ends_inside_line", "::pread", "the last byte of the uncommitted folders list, before an append"},
    {"metadata/text_files.cpp", "read_text_body", "read_stored_file", "a text item's body"},
    {"services/note_service.cpp", "read_note", "read_stored_file", "a note's text"},
    {"services/kept_texts.cpp", "read_at", "read_open_file", "a text kept outside the library, and its record"},
    {"services/note_save.cpp", "holds", "read_open_file", "a note's file, only when its size is that of the text it is compared with"},
    // The lock file and what /proc says of its owner.
    {"library/library_lock.cpp", "read_fd_text", "::pread", "the lock file's owner id"},
    {"library/library_lock.cpp", "read_small_file", "::fread", "/proc, for the lock's owner"},
    {"library/library_lock.cpp", "flock_holder", "::fgets", "/proc/locks, for the lock's holder"},
    // The database, which SQLite opens and reads itself.
    {"repository/database.cpp", "check_sqlite_version", "sqlite3_open_v2", "a database in memory, no file"},
    {"repository/database.cpp", "open_database", "sqlite3_open_v2", "the library's database file"},
    {"repository/wal_checkpoints.cpp", "WalCheckpointer::open", "sqlite3_open_v2", "the library's database file, for its log"},
    // Libraries given our own reading procedures, which read through PictureBytes.
    {"thumbnail/tiff_file.cpp", "open_tiff_view", "TIFFClientOpenExt", "libtiff reads through the view's procedures"},
};

// ---------------------------------------------------------------------------------------------
// What counts as a read of a file's bytes.

// C and POSIX calls that read a file (by descriptor or stream) or map it, with the numbers of
// arguments each takes (-1: any): written without "::" a call is only taken for one of these when
// its count fits and it is no declaration, so that a function of ours of the same name is not.
const std::map<std::string_view, std::vector<int>, std::less<>> kSystemReads = {
    {"read", {3}}, {"pread", {4}}, {"pread64", {4}}, {"readv", {3}}, {"preadv", {4}}, {"preadv64", {4}},
    {"preadv2", {5}}, {"preadv64v2", {5}}, {"aio_read", {1}}, {"aio_read64", {1}}, {"mmap", {6}}, {"mmap64", {6}},
    {"fread", {4}}, {"fread_unlocked", {4}}, {"fgets", {3}}, {"fgets_unlocked", {3}}, {"fgetws", {3}},
    {"getc", {1}}, {"getc_unlocked", {1}}, {"fgetc", {1}}, {"fgetc_unlocked", {1}}, {"getw", {1}},
    {"fgetwc", {1}}, {"getwc", {1}}, {"getline", {3}}, {"getdelim", {4}}, {"fscanf", {-1}}, {"vfscanf", {3}},
    // Copies from a file, in the kernel.
    {"copy_file_range", {6}}, {"sendfile", {4}}, {"sendfile64", {4}}, {"splice", {6}},
};

// The same through syscall(2).
const std::set<std::string_view, std::less<>> kSyscallReads = {
    "SYS_read", "SYS_pread64", "SYS_readv", "SYS_preadv", "SYS_preadv2", "SYS_mmap",
    "SYS_copy_file_range", "SYS_sendfile", "SYS_splice",
};

// Library calls that read a file they are given by path, descriptor or stream. TIFFClientOpen
// reads through procedures, which only the glue that gives it PictureBytes's may be.
const std::set<std::string_view, std::less<>> kLibraryReads = {
    "png_init_io", "png_image_begin_read_from_file", "png_image_begin_read_from_stdio",
    "jpeg_stdio_src", "tjLoadImage", "tj3LoadImage8", "tj3LoadImage12", "tj3LoadImage16",
    "DGifOpenFileName", "DGifOpenFileHandle",
    "TIFFOpen", "TIFFOpenW", "TIFFOpenExt", "TIFFOpenWExt", "TIFFFdOpen", "TIFFFdOpenExt",
    "TIFFClientOpen", "TIFFClientOpenExt",
    "stbi_load", "stbi_load_16", "stbi_loadf", "stbi_load_from_file", "stbi_load_from_file_16",
    "stbi_loadf_from_file", "stbi_info", "stbi_info_from_file", "stbi_is_hdr", "stbi_is_hdr_from_file",
    "FPDF_LoadDocument", "gzopen", "gzopen64", "gzdopen",
    // The database reads its own file.
    "sqlite3_open", "sqlite3_open_v2", "sqlite3_open16",
};

// Exiv2's own access to files: an image opened by the factory (by path, or through an Io it is
// given) and the Io classes that read files or URLs.
const std::set<std::string_view, std::less<>> kExiv2Io = {"FileIo", "XPathIo", "RemoteIo", "HttpIo", "CurlIo", "SshIo"};

// C++ file streams and the buffers under them.
const std::set<std::string_view, std::less<>> kFileStreams = {
    "ifstream", "fstream", "filebuf", "basic_ifstream", "basic_fstream", "basic_filebuf",
    "wifstream", "wfstream", "wfilebuf", "stdio_filebuf", "stdio_sync_filebuf",
};

// The core's helpers that read a file whole (util/file_io.h, library/stored_files.h).
const std::set<std::string_view, std::less<>> kWholeFileHelpers = {"read_regular_file", "read_open_file", "read_stored_file"};

std::string read_rule(const NameAt& n) {
    const std::vector<std::string_view>& parts = n.parts;
    const std::string_view last = n.last();
    const bool plain = parts.size() == 1 && !n.global;
    if (kLibraryReads.count(last)) return std::string(last);
    if (kExiv2Io.count(last)) return "Exiv2::" + std::string(last);
    if (parts.size() >= 2 && parts[parts.size() - 2] == "ImageFactory" && (last == "open" || last == "createIo"))
        return "Exiv2::ImageFactory::" + std::string(last);
    if (kFileStreams.count(last) && (parts.size() == 1 || parts[parts.size() - 2] == "std" || parts[parts.size() - 2] == "__gnu_cxx"))
        return "std::" + std::string(last);
    const auto system = kSystemReads.find(last);
    const bool in_std = parts.size() == 2 && parts[0] == "std";
    // Named with "::" or "std::" it is the C library's even when only its address is taken.
    if (system != kSystemReads.end() && n.after() != "(" && ((parts.size() == 1 && n.global) || in_std))
        return "::" + std::string(last);
    if (n.after() != "(") return "";
    if (last == "syscall" && (plain || n.global || parts.size() == 2)) {
        for (std::string_view sys : kSyscallReads) {
            if (n.in_arguments(sys)) return "syscall " + std::string(sys);
        }
        return "";
    }
    if (system != kSystemReads.end()) {
        // A map of fresh memory reads no file.
        if ((last == "mmap" || last == "mmap64") && (n.in_arguments("MAP_ANONYMOUS") || n.in_arguments("MAP_ANON")))
            return "";
        const std::vector<int>& counts = system->second;
        const bool fits = counts == std::vector<int>{-1} || std::count(counts.begin(), counts.end(), n.argument_count()) > 0;
        if ((parts.size() == 1 && n.global) || (in_std && fits) || (plain && fits && n.called())) return "::" + std::string(last);
        return "";
    }
    if (kWholeFileHelpers.count(last) && n.called()) return std::string(last);
    return "";
}

// Every read in the core below `core` (a src/core folder, or a copy of one) that no entry
// allows, and the entries no read needs any more.
Verdict picture_reads(const fs::path& core) {
    return judge_calls(read_core_sources(core), [] { return NameRule(read_rule); }, kAllowed, "");
}

std::vector<std::string> reads_in(std::string_view code) {
    std::vector<std::string> names;
    for (const Call& c : scan_calls("x.cpp", code, read_rule, "").calls) names.push_back(c.call);
    return names;
}

const fs::path kCore = fs::path(TAMSOREL_SOURCE_DIR) / "src" / "core";

TEST(PictureReadGuard, RecognisesEachWayOfReadingAFile) {
    struct Case {
        const char* code;
        std::vector<std::string> reads;
    };
    const Case cases[] = {
        // The system's reads and maps, with "::", without it, through std:: or syscall.
        {"n = ::pread(fd, buf, size, at); n = pread(fd, buf, size, at);", {"::pread", "::pread"}},
        {"ssize_t n = ::read(fd, buf, 8); if (read(fd, buf, 8) < 0) {}", {"::read", "::read"}},
        {"::readv(fd, v, 2); preadv(fd, v, 2, 0); ::preadv2(fd, v, 2, 0, 0); pread64(fd, b, 8, 0);",
         {"::readv", "::preadv", "::preadv2", "::pread64"}},
        {"void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); ::mmap64(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);",
         {"::mmap", "::mmap64"}},
        {"::syscall(SYS_pread64, fd, buf, n, 0); syscall(SYS_read, fd, buf, n);", {"syscall SYS_pread64", "syscall SYS_read"}},
        {"aio_read(&cb);", {"::aio_read"}},
        {"auto r = &::pread; auto f = std::fread;", {"::pread", "::fread"}},
        // The C library's stream reads.
        {"std::fread(buf, 1, n, f); fread_unlocked(buf, 1, n, f); ::fread(buf, 1, n, f);", {"::fread", "::fread_unlocked", "::fread"}},
        {"while (fgets(line, sizeof line, f)) {} int c = getc(f); c = ::fgetc(f); c = getc_unlocked(f);",
         {"::fgets", "::getc", "::fgetc", "::getc_unlocked"}},
        {"getline(&line, &n, f); ::getdelim(&line, &n, ',', f); fscanf(f, \"%d\", &x);", {"::getline", "::getdelim", "::fscanf"}},
        // Kernel copies from a file.
        {"::copy_file_range(in, &a, out, &b, n, 0); sendfile(out, in, nullptr, n); ::splice(in, nullptr, p, nullptr, n, 0);",
         {"::copy_file_range", "::sendfile", "::splice"}},
        // C++ file streams, however they are reached.
        {"std::ifstream in(p);", {"std::ifstream"}},
        {"std::fstream io; std::basic_filebuf<char> b; using std::ifstream;", {"std::fstream", "std::basic_filebuf", "std::ifstream"}},
        {"__gnu_cxx::stdio_filebuf<char> b(fd, std::ios::in);", {"std::stdio_filebuf"}},
        // Libraries handed a file, a stream or a descriptor.
        {"png_init_io(png, file);", {"png_init_io"}},
        {"jpeg_stdio_src(&cinfo, file);", {"jpeg_stdio_src"}},
        {"TIFF* t = TIFFOpen(name, \"r\"); t = TIFFFdOpen(fd, name, \"r\"); t = TIFFClientOpen(n, \"r\", h, a, b, c, d, e, f, g);",
         {"TIFFOpen", "TIFFFdOpen", "TIFFClientOpen"}},
        {"GifFileType* g = DGifOpenFileName(name, &err); g = DGifOpenFileHandle(fd, &err);", {"DGifOpenFileName", "DGifOpenFileHandle"}},
        {"auto image = Exiv2::ImageFactory::open(path.string());", {"Exiv2::ImageFactory::open"}},
        {"Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));", {"Exiv2::FileIo"}},
        {"unsigned char* px = stbi_load(name, &w, &h, &n, 4); px = stbi_load_from_file(f, &w, &h, &n, 4);",
         {"stbi_load", "stbi_load_from_file"}},
        {"auto handler = &png_init_io;", {"png_init_io"}},
        {"gzFile z = gzdopen(fd, \"rb\"); sqlite3_open_v2(name, &db, flags, nullptr);", {"gzdopen", "sqlite3_open_v2"}},
        // The core's whole-file helpers.
        {"auto all = read_regular_file(p, 10); auto s = read_stored_file(at); auto t = read_open_file(fd);",
         {"read_regular_file", "read_stored_file", "read_open_file"}},
        // In a macro's body.
        {"#define SLURP(fd, b) ::pread(fd, b, 8, 0)\n", {"::pread"}},
        // Not reads of a file: a map of fresh memory, reads from memory or through our own
        // procedures, members and names that look alike, declarations, comments and texts.
        {"void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);", {}},
        {"picture.read_into(at, buf, 8); r.read(h, 8); br.read(x); stream->take(b, 8); in.read(b, n);", {}},
        {"bool EntropyImage::read(BitReader& br, uint32_t w) { return true; } size_t read(void* out, size_t n, int x);", {}},
        {"png_set_read_fn(png, &stream, read_png_bytes); jpeg_mem_src(&cinfo, data, size); DGifOpen(&s, read_gif, &err);", {}},
        {"WebPDecode(data, size, &config); new Exiv2::MemIo(data, size); TIFFClientOpenish(x);", {}},
        {"std::getline(lines, line); std::istringstream in(text);", {}},
        {"// ::pread(fd, buf, n, 0) is what the reader calls\nconst char* t = \"fread(\";", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(reads_in(c.code), c.reads) << c.code;
}

TEST(PictureReadGuard, CoreReadsFilesOnlyThroughTheReaderOrWhereTheListSays) {
    ASSERT_TRUE(fs::exists(kCore / "metadata" / "picture_bytes.cpp")) << "the sources were not found";
    const Verdict v = picture_reads(kCore);
    EXPECT_EQ(v.offenders, std::vector<std::string>{}) << "read a picture's bytes through metadata/picture_bytes.h";
    EXPECT_EQ(v.unused, std::vector<std::string>{}) << "remove these entries from the allow-list";
}

// Each way planted on its own in a copy of the core fails the guard with its file, function and
// read: in a decoder, in the reader's own file beside the reader, in a file whose entries allow
// the same read elsewhere, in a macro, in a file that did not exist before.
TEST(PictureReadGuard, CatchesEachWayPlantedInACopyOfTheCore) {
    testing::TempDir dir;
    const fs::path core = dir / "core";
    fs::copy(kCore, core, fs::copy_options::recursive);
    const Verdict before = picture_reads(core);
    ASSERT_EQ(before.offenders, std::vector<std::string>{});

    struct Plant {
        const char* file;   // below the copy; a new one when it is not there
        const char* code;   // a function's body, or (for a where other than "planted") the text itself
        const char* where;
        const char* read;
    };
    const Plant plants[] = {
        {"metadata/picture_bytes.cpp", "read(fd, b, 8);", "planted", "::read"},
        {"import/image_header.cpp", "::read(fd, b, 8);", "planted", "::read"},
        {"thumbnail/decode_webp.cpp", "mmap(nullptr, 8, PROT_READ, MAP_PRIVATE, fd, 0);", "planted", "::mmap"},
        {"thumbnail/decode_bmp.cpp", "::mmap64(nullptr, 8, PROT_READ, MAP_PRIVATE, fd, 0);", "planted", "::mmap64"},
        {"import/source_file.cpp", "preadv2(fd, nullptr, 0, 0, 0);", "planted", "::preadv2"},
        {"metadata/text_files.cpp", "fread_unlocked(b, 1, 8, f);", "planted", "::fread_unlocked"},
        {"library/library_lock.cpp", "std::fread(b, 1, 8, f);", "planted", "::fread"},
        {"thumbnail/decode_png.cpp", "png_init_io(nullptr, f);", "planted", "png_init_io"},
        {"thumbnail/decode_jpeg.cpp", "jpeg_stdio_src(nullptr, f);", "planted", "jpeg_stdio_src"},
        {"thumbnail/decode_tiff.cpp", "TIFFFdOpen(fd, \"x\", \"r\");", "planted", "TIFFFdOpen"},
        {"thumbnail/tiff_file.cpp", "TIFFClientOpenExt(\"x\", \"r\", b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);",
         "planted", "TIFFClientOpenExt"},
        {"thumbnail/decode_gif.cpp", "DGifOpenFileName(\"x\", nullptr);", "planted", "DGifOpenFileName"},
        {"metadata/exif.cpp", "Exiv2::ImageFactory::open(path.string());", "planted", "Exiv2::ImageFactory::open"},
        {"services/item_service.cpp", "std::ifstream in(path);", "planted", "std::ifstream"},
        {"util/file_io.cpp", "(void)read_open_file(fd);", "planted", "read_open_file"},
        {"import/import_tasks.cpp", "copy_file_range(fd, nullptr, 1, nullptr, 8, 0);", "planted", "::copy_file_range"},
        {"thumbnail/thumbnail.cpp", "#define SLURP(fd, b) ::pread(fd, b, 8, 0)\n", "#define SLURP", "::pread"},
        {"import/planted_reader.cpp",
         "namespace tamsorel {\nlong slurp(int fd, void* b) { return ::pread(fd, b, 8, 0); }\n}  // namespace tamsorel\n",
         "slurp", "::pread"},
    };
    for (const Plant& plant : plants) {
        const fs::path file = core / plant.file;
        const bool existed = fs::exists(file);
        const std::string original = existed ? testing::read_file(file) : "";
        const std::string planted = std::string_view(plant.where) == "planted"
                                        ? "\nnamespace tamsorel {\nvoid planted(int fd, std::FILE* f, void* b, const std::filesystem::path& path) {\n    " +
                                              std::string(plant.code) + "\n}\n}  // namespace tamsorel\n"
                                        : std::string(plant.code);
        testing::write_file(file, original + planted);
        const Verdict v = picture_reads(core);
        if (existed) testing::write_file(file, original);
        else fs::remove(file);
        ASSERT_EQ(v.offenders.size(), 1u) << plant.file << ": " << plant.code << "\n" << ::testing::PrintToString(v.offenders);
        EXPECT_TRUE(v.offenders[0].starts_with(std::string(plant.file) + ":")) << v.offenders[0];
        EXPECT_TRUE(v.offenders[0].ends_with(" in " + std::string(plant.where) + ": " + plant.read)) << v.offenders[0];
    }
    // Put back, the copy passes again.
    EXPECT_EQ(picture_reads(core).offenders, std::vector<std::string>{});
}

}  // namespace
}  // namespace tamsorel
