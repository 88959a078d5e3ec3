// Note saves racing another program that writes the same note every ~3 ms, in place and by
// rename: how many saves are accepted, and how many of those replaced a version of the file the
// editor never read (the saves' `base` is what the editor last read).
//
// How a lost version is counted: the note's folder is watched with inotify, which reports the
// kernel's order of the events on the note's name. The other program's in-place write is a
// modification (the file is dirty from its truncation on) closed by a close-after-write, which
// completes its next version; its write by rename, and each accepted save, is a move onto the
// name (told apart by the name moved from). Replaying the events gives, for the k-th accepted
// save, the version the name held at its rename; the save's `base` names the version it read
// (the other program writes "outside <n>", each save "editor <i>"). A save whose rename replaced
// anything else (another version, or a file still being written) counts as a loss. A write by the
// other program into the old file after the save replaced it counts against the next accepted
// save, so the figure errs on the side of more losses.
//
//   bench_note_race_bench [seconds per mode] [work-folder]

#include "bench_clock.h"
#include "library/library.h"
#include "services/note_service.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace tamsorel;
namespace fs = std::filesystem;

namespace {

constexpr const char* kWriterTemp = "other-program.tmp";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// The other program: writes "outside <n>\n" (n = 1, 2, ...) every 1 to 5 ms (~3 ms on average)
// until `seconds` have passed, in place (truncate and write) or by writing a file beside it and
// renaming it onto the note.
int run_writer(const char* file, bool by_rename, double seconds) {
    const fs::path target(file);
    const fs::path temp = target.parent_path() / kWriterTemp;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pause_us(1000, 5000);
    const auto start = bench::Clock::now();
    for (long n = 1; bench::seconds_since(start) < seconds; ++n) {
        const std::string text = "outside " + std::to_string(n) + "\n";
        const char* path = by_rename ? temp.c_str() : target.c_str();
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return 1;
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 1;
        ::close(fd);
        if (by_rename && ::rename(temp.c_str(), target.c_str()) != 0) return 1;
        const struct timespec pause = {0, static_cast<long>(pause_us(rng)) * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return 0;
}

struct Event {
    uint32_t mask;
    uint32_t cookie;
    std::string name;
};

// Collects the folder's events on a thread of its own until stopped, then drains the rest.
class Watch {
public:
    explicit Watch(const fs::path& folder) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO) < 0)
            die("inotify: " + std::string(std::strerror(errno)));
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                struct pollfd p = {fd_, POLLIN, 0};
                ::poll(&p, 1, 50);
                drain();
            }
            drain();
        });
    }
    ~Watch() { ::close(fd_); }

    std::vector<Event> finish() {
        stop_ = true;
        thread_.join();
        return std::move(events_);
    }
    bool overflowed() const { return overflow_; }

private:
    void drain() {
        alignas(struct inotify_event) char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
                if (e->mask & IN_Q_OVERFLOW) overflow_ = true;
                events_.push_back({e->mask, e->cookie, e->len ? std::string(e->name) : std::string()});
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    bool overflow_ = false;
    std::vector<Event> events_;
    std::thread thread_;
};

// What a text of the note is: "W<n>" for the other program's version n, "S<i>" for the editor's
// i-th save, "W0" for the empty note it starts as (an in-place write is also empty between its
// truncation and its write: such a read counts as W0 and its save as a loss), "partial" for
// anything else (read while being written).
std::string version_of(const std::string& text) {
    if (text.empty()) return "W0";
    long n = 0;
    if (std::sscanf(text.c_str(), "outside %ld\n", &n) == 1 && text == "outside " + std::to_string(n) + "\n")
        return "W" + std::to_string(n);
    if (std::sscanf(text.c_str(), "editor %ld\n", &n) == 1 && text == "editor " + std::to_string(n) + "\n")
        return "S" + std::to_string(n);
    return "partial";
}

struct Outcome {
    int attempts = 0;
    int accepted = 0;
    int refused = 0;
    int failed = 0;
    int lost = 0;
    int writer_versions = 0;
    int written_aside = 0;
    int resynced = 0;  // times the replay caught up with versions whose events it missed  // versions written into a file no longer the note (kept open across a save)
};

Outcome race(const fs::path& work, const char* self, bool by_rename, double seconds) {
    const fs::path root = work / (by_rename ? "race-rename.tamsorel" : "race-inplace.tamsorel");
    fs::remove_all(root);
    auto made = create_library(root);
    if (!made.ok()) die("cannot create the library: " + made.error().message());
    Library& library = *made.value();
    auto note = create_note(library, "競合", {});
    if (!note.ok()) die("cannot create the note: " + note.error().message());
    const std::string id = note.value().id;
    const fs::path file = root / "files" / id / note.value().file_name;

    Watch watch(file.parent_path());
    const std::string secs = std::to_string(seconds);
    const char* argv[] = {self, "--writer", file.c_str(), by_rename ? "rename" : "inplace", secs.c_str(), nullptr};
    pid_t writer = 0;
    if (::posix_spawn(&writer, self, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        die("cannot start the writer");

    // The editor: reads the note, then saves its own text on that base, over and over.
    Outcome out;
    std::vector<std::string> accepted_bases;  // the version each accepted save read
    std::vector<std::string> accepted_own;    // and the one it wrote
    int status = 0;
    for (int i = 1;; ++i) {
        if (::waitpid(writer, &status, WNOHANG) == writer) break;
        auto base = read_note(library, id);
        if (!base.ok()) continue;  // read while the other program renamed: try again
        const std::string content = "editor " + std::to_string(i) + "\n";
        Status saved = write_note(library, id, content, std::string_view(base.value()));
        ++out.attempts;
        if (saved.ok()) {
            ++out.accepted;
            accepted_bases.push_back(version_of(base.value()));
            accepted_own.push_back(version_of(content));
        } else if (saved.error().kind() == ErrorKind::ChangedOutside) {
            ++out.refused;
        } else {
            ++out.failed;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the writer failed");
    const std::vector<Event> events = watch.finish();
    if (watch.overflowed()) die("inotify queue overflowed: raise fs.inotify.max_queued_events");

    // Replay the events: which text each name holds. A rename is a move out of one name and into
    // another (one cookie; other events may come between the two); a RENAME_EXCHANGE is two such
    // moves in opposite directions, the names already exchanged when its first event is queued.
    // A save whose save file moved onto the note once was accepted; one moved there and back (the
    // exchange undone) was refused. Accepted saves came in the order of their moves.
    struct Op {
        enum Kind { Modify, CloseWrite, Move, Exchange } kind;
        std::string a, b;  // the name; or from, to
    };
    std::vector<Op> ops;
    {
        std::vector<bool> used(events.size(), false);
        for (std::size_t i = 0; i < events.size(); ++i) {
            const Event& e = events[i];
            if (used[i]) continue;
            if (e.mask & IN_MODIFY) ops.push_back({Op::Modify, e.name, {}});
            if (e.mask & IN_CLOSE_WRITE) ops.push_back({Op::CloseWrite, e.name, {}});
            if (!(e.mask & IN_MOVED_FROM)) continue;
            for (std::size_t j = i + 1; j < events.size() && j < i + 16; ++j)
                if ((events[j].mask & IN_MOVED_TO) && events[j].cookie == e.cookie) {
                    used[j] = true;
                    ops.push_back({Op::Move, e.name, events[j].name});
                    break;
                }
        }
        // The second half of an exchange follows within a few operations.
        std::vector<bool> gone(ops.size(), false);
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (ops[i].kind != Op::Move || gone[i]) continue;
            for (std::size_t j = i + 1; j < ops.size() && j < i + 8; ++j)
                if (!gone[j] && ops[j].kind == Op::Move && ops[j].a == ops[i].b && ops[j].b == ops[i].a) {
                    ops[i].kind = Op::Exchange;
                    gone[j] = true;
                    break;
                }
        }
        std::vector<Op> kept;
        for (std::size_t i = 0; i < ops.size(); ++i)
            if (!gone[i]) kept.push_back(std::move(ops[i]));
        ops = std::move(kept);
    }
    const std::string name = file.filename().string();
    const auto is_save_file = [](const std::string& n) { return n.rfind(".tamsorel-save", 0) == 0; };
    std::map<std::string, int> moves_onto_note;
    for (const Op& op : ops)
        if ((op.kind == Op::Move || op.kind == Op::Exchange) && is_save_file(op.a) && op.b == name) ++moves_onto_note[op.a];
    std::map<std::string, std::string> own;  // an accepted save file -> the version it holds
    for (const Op& op : ops)
        if ((op.kind == Op::Move || op.kind == Op::Exchange) && is_save_file(op.a) && op.b == name &&
            moves_onto_note[op.a] == 1) {
            const std::size_t k = own.size();
            own[op.a] = k < accepted_own.size() ? accepted_own[k] : "?";
        }
    if (own.size() != accepted_bases.size()) die("the events do not match the accepted saves");

    std::map<std::string, std::string> label = {{name, "W0"}};
    std::map<std::string, bool> moved;  // save files that took part in a move: writes there are the other program's
    int writer_done = 0;
    std::size_t save = 0;
    for (const Op& op : ops) {
        switch (op.kind) {
        case Op::Modify: label[op.a] = "dirty"; break;
        case Op::CloseWrite:
            if (op.a == name || op.a == kWriterTemp) {
                label[op.a] = "W" + std::to_string(++writer_done);
            } else if (moved[op.a]) {
                // The other program kept the note open across the exchange: its version went into
                // the file displaced from the note.
                label[op.a] = "W" + std::to_string(++writer_done);
                ++out.written_aside;
            } else if (is_save_file(op.a))
                label[op.a] = own.count(op.a) ? own[op.a] : "refused save";
            break;
        case Op::Move:
        case Op::Exchange: {
            const std::string displaced = label[op.b];
            if (op.b == name && own.count(op.a) && moves_onto_note[op.a] == 1) {
                const std::string& base = accepted_bases[save];
                const auto number = [](const std::string& v) { return std::atol(v.c_str() + 1); };
                if (base[0] == 'W' && displaced[0] == 'W' && displaced != "W0" && number(displaced) < number(base)) {
                    // The save read a version the replay has not seen written: an event it missed
                    // (a close after the file was replaced and removed reports none). Catch up.
                    writer_done = static_cast<int>(number(base));
                    ++out.resynced;
                } else if (base != displaced) {
                    ++out.lost;
                    if (std::getenv("RACE_DEBUG"))
                        std::fprintf(stderr, "save %zu: base %s, replaced %s\n", save + 1, base.c_str(), displaced.c_str());
                }
                ++save;
            }
            moved[op.a] = moved[op.b] = true;
            label[op.b] = label[op.a];
            if (op.kind == Op::Exchange)
                label[op.a] = displaced;
            else
                label.erase(op.a);
            break;
        }
        }
    }
    out.writer_versions = writer_done;
    fs::remove_all(root);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--writer") return run_writer(argv[2], std::string(argv[3]) == "rename", std::atof(argv[4]));
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    std::printf("bench_note_race_bench %g %s\n", seconds, work.c_str());
    for (const bool by_rename : {false, true}) {
        const Outcome o = race(work, self.c_str(), by_rename, seconds);
        const double share = o.accepted ? 100.0 * o.lost / o.accepted : 0.0;
        std::printf("%-9s other program's versions %5d | saves %5d: accepted %4d, refused %5d, failed %d | "
                    "accepted over a version never read: %d (%.1f %%); outside versions written into a replaced file: %d; replay caught up %d times\n",
                    by_rename ? "rename" : "in place", o.writer_versions, o.attempts, o.accepted, o.refused, o.failed,
                    o.lost, share, o.written_aside, o.resynced);
    }
    return 0;
}
