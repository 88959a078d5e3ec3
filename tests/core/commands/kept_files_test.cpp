// The files a library keeps beside its database are only ever regular files. A FIFO, a socket, a
// link or a folder under one of their names (a library unpacked from an archive may carry one) is
// set aside beside it, never opened, followed or waited on; the open and the import answer and
// store every file as usual.

#include "bounded_wait.h"
#include "command_harness.h"
#include "library_builder.h"

#include "library/kept_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What is put in place of a kept file, and how to tell it again once set aside.
struct Intruder {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& outside)> make;
    std::function<bool(const fs::path& aside, const fs::path& outside)> is_it;
};

bool is_mode(const fs::path& p, mode_t type) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

void make_socket(const fs::path& at) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(at.native().size(), sizeof addr.sun_path);
    std::copy(at.native().begin(), at.native().end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the entry stays
}

const Intruder kIntruders[] = {
    {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
     [](const fs::path& aside, const fs::path&) { return is_mode(aside, S_IFIFO); }},
    {"socket", [](const fs::path& at, const fs::path&) { make_socket(at); },
     [](const fs::path& aside, const fs::path&) { return is_mode(aside, S_IFSOCK); }},
    {"link to a file outside", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); },
     [](const fs::path& aside, const fs::path& outside) {
         return is_mode(aside, S_IFLNK) && fs::read_symlink(aside) == outside;
     }},
    {"link to nothing", [](const fs::path& at, const fs::path&) { fs::create_symlink("/nonexistent/x", at); },
     [](const fs::path& aside, const fs::path&) { return is_mode(aside, S_IFLNK); }},
    {"folder with a file", [](const fs::path& at, const fs::path&) { write_file(at / "inside.txt", "kept"); },
     [](const fs::path& aside, const fs::path&) { return read_file(aside / "inside.txt") == "kept"; }},
};

// The entries of `root` set aside for the kept file `name`.
std::vector<fs::path> set_aside_for(const fs::path& root, const std::string& name) {
    std::vector<fs::path> found;
    const std::string prefix = name + std::string(kNotAFileMark);
    for (const auto& e : fs::directory_iterator(root)) {
        if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path());
    }
    return found;
}

TEST(KeptFiles, AnythingButAFileInTheirPlaceIsSetAsideAndTheWorkGoesOn) {
    struct Kept {
        std::string name;
        bool before_open;  // met by the open (else by the import)
    };
    const Kept kept[] = {
        {".lock", true},
        {".uncommitted-folders", true},   // a stopped import's list, as the open meets it
        {".uncommitted-folders", false},  // the list an import adds its ids to
        {".uncommitted-folders.new", false},  // its rewrite, once the import's batch is settled
        // The database's logs, which the database opens itself: only looked at, and set aside.
        {"tamsorel.db-wal", true},
        {"tamsorel.db-shm", true},
        {"tamsorel.db-journal", true},
    };
    for (const Kept& k : kept) {
        for (const Intruder& intruder : kIntruders) {
            SCOPED_TRACE(k.name + (k.before_open ? " at the open, " : " at the import, ") + intruder.name);
            CommandHarness h;
            const fs::path root = h.dir / "Lib.tamsorel";
            const fs::path outside = h.dir / "outside.txt";
            write_file(outside, "01hzzzzzzzzzzzzzzzzzzzzzzz\n");  // reads as an id, if it were ever read
            h.ok("library_create", path_args(root));
            if (k.before_open) {
                h.close_library();
                intruder.make(root / k.name, outside);
            }
            std::vector<fs::path> sources;
            Json paths = Json::array();
            for (int i = 0; i < 3; ++i) {
                sources.push_back(h.dir / "src" / ("file " + std::to_string(i) + ".txt"));
                write_file(sources.back(), "content " + std::to_string(i));
                paths.push_back(sources.back().string());
            }
            Json args = Json::object();
            args["paths"] = paths;
            {
                const Watchdog watchdog("the open and the import beside a " + std::string(intruder.name), 20s);
                if (k.before_open) h.ok("library_open", path_args(root));
                else intruder.make(root / k.name, outside);
                const Json report = h.ok("items_import", args.dump());
                EXPECT_EQ(report["imported"].size(), sources.size());
                EXPECT_EQ(report["skipped"], Json::array());
                EXPECT_EQ(h.ok("items_count", R"({"filter":{}})"), 3);
                h.wait_idle();
            }
            ASSERT_TRUE(h.state.library) << "the library stays open";
            EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(*) FROM items"), 3);
            for (const auto& entry : fs::directory_iterator(root / "files")) {
                for (const auto& file : fs::directory_iterator(entry.path())) {
                    EXPECT_EQ(read_file(file.path()), "content " + file.path().stem().string().substr(5));
                }
            }
            const std::vector<fs::path> aside = set_aside_for(root, k.name);
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_TRUE(intruder.is_it(aside[0], outside)) << aside[0];
            EXPECT_EQ(read_file(outside), "01hzzzzzzzzzzzzzzzzzzzzzzz\n") << "never written through a link";
            EXPECT_FALSE(fs::exists(fs::symlink_status(root / ".uncommitted-folders"))) << "gone with the commit";
            EXPECT_FALSE(fs::exists(fs::symlink_status(root / ".uncommitted-folders.new")));
            if (k.name == ".lock") {
                EXPECT_EQ(read_file(root / ".lock"), std::to_string(::getpid()));
            }
            EXPECT_EQ(h.ok("library_check")["orphanDirs"], Json::array());
        }
    }
}

}  // namespace
}  // namespace tamsorel::testing
