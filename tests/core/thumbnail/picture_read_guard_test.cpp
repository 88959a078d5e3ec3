// A picture's bytes are read only through metadata/picture_bytes, which takes what a read holds
// from a reservation first. Anywhere else in the code that reads pictures (the decoders, the
// metadata readers, the import's header and fact readers) a call that reads a file's bytes
// itself, or hands a file to a library that would, fails here unless the list below says why it
// holds no picture bytes.
#include "core_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

namespace fs = std::filesystem;

struct Exempt {
    const char* file;  // below src/core
    const char* call;
    const char* why;
};

const Exempt kExempt[] = {
    {"metadata/picture_bytes.cpp", "pread", "the reader itself"},
    {"metadata/picture_bytes.cpp", "fread", "the reader itself, for a stdio stream"},
};

// The folders and files of the code that reads pictures, below src/core.
const char* const kPictureCode[] = {"thumbnail/", "metadata/", "import/image_header.", "import/content_facts."};

// Calls that read a file's bytes: the system's reads (named "::read" as the code calls them, so a
// method named read is not one) and memory maps of a file, the C library's reads, C++ file
// streams, Exiv2's own file access, and util's whole-file readers.
const std::regex kReads(
    R"((?:^|[^\w.>:])(?:::(read|readv|mmap)|(?:::|std::)?(pread|pread64|preadv|fread|fgetc|getc|fgets|fscanf|)"
    R"(read_regular_file|read_file))\s*\(|\b(ifstream|fstream|filebuf|FileIo|XPathIo)\b)");

// Every read in one source text, as "name" (an anonymous mapping, which reads no file, left out).
std::vector<std::pair<int, std::string>> reads_in(const std::string& text) {
    std::vector<std::pair<int, std::string>> out;
    auto scan = [&](const std::string& line, int number) {
        for (std::sregex_iterator it(line.begin(), line.end(), kReads), end; it != end; ++it) {
            std::string name;
            for (int group = 1; group <= 3 && name.empty(); ++group) name = (*it)[group].str();
            if (name == "mmap" && line.find("MAP_ANONYMOUS") != std::string::npos) continue;
            out.emplace_back(number, name);
        }
    };
    std::vector<Define> defines;  // a macro's body reads as much as a function's
    std::istringstream lines(code_only(text, &defines));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) scan(line, number);
    for (const Define& d : defines) scan(d.body, d.line);
    return out;
}

std::map<std::string, std::string> picture_sources() {
    std::map<std::string, std::string> out = read_core_sources(fs::path(TAMSOREL_SOURCE_DIR) / "src" / "core");
    std::erase_if(out, [](const auto& source) {
        return std::none_of(std::begin(kPictureCode), std::end(kPictureCode),
                            [&](const char* prefix) { return source.first.starts_with(prefix); });
    });
    return out;
}

TEST(PictureReadGuard, RecognisesReads) {
    struct Case {
        const char* code;
        std::vector<std::string> reads;
    };
    const Case cases[] = {
        {"n = ::pread(fd, buf, size, at);", {"pread"}},
        {"n = std::fread(buf, 1, size, file);", {"fread"}},
        {"ssize_t n = ::read(fd, buf, 8);", {"read"}},
        {"void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);", {"mmap"}},
        {"std::ifstream in(p);", {"ifstream"}},
        {"new Exiv2::FileIo(path.string())", {"FileIo"}},
        {"auto all = read_regular_file(p, 10);", {"read_regular_file"}},
        // Not reads of a file: a mapping of fresh memory, methods and names that look alike,
        // comments and texts.
        {"void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);", {}},
        {"picture.read_into(at, buf, 8); r.read(h, 8); br.read(x); bool read(void* out, size_t n) {", {}},
        {"bool EntropyImage::read(BitReader& br) {", {}},
        {"bool read_png_row(PngReader& r); size_t read_stream(std::FILE* f);", {}},
        {"// pread(fd, buf, n, 0) is what the reader calls", {}},
        {"const char* t = \"fread(\";", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const auto& r : reads_in(c.code)) got.push_back(r.second);
        EXPECT_EQ(got, c.reads) << c.code;
    }
}

TEST(PictureReadGuard, PicturesAreReadOnlyThroughTheReader) {
    const auto sources = picture_sources();
    ASSERT_TRUE(sources.contains("metadata/picture_bytes.cpp"));
    std::set<std::pair<std::string, std::string>> exempt, used;
    for (const Exempt& e : kExempt) exempt.emplace(e.file, e.call);
    std::vector<std::string> offenders;
    for (const auto& [file, text] : sources) {
        for (const auto& [line, name] : reads_in(text)) {
            if (exempt.contains({file, name})) used.emplace(file, name);
            else offenders.push_back(file + ":" + std::to_string(line) + ": " + name);
        }
    }
    EXPECT_TRUE(offenders.empty()) << "read a picture's bytes through metadata/picture_bytes.h:\n"
                                   << ::testing::PrintToString(offenders);
    std::vector<std::string> unused;
    for (const auto& e : exempt) {
        if (!used.contains(e)) unused.push_back(e.first + ": " + e.second);
    }
    EXPECT_TRUE(unused.empty()) << "entries no call uses any more:\n" << ::testing::PrintToString(unused);
}

}  // namespace
}  // namespace tamsorel
