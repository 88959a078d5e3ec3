#pragma once
// Checkpoints of the write-ahead log kept out of the steps of long work. SQLite checkpoints the
// log at the end of any commit that leaves it at 1000 frames or more: that commit then copies
// the log back into the database file and syncs it, inside whatever step of long work made the
// commit, with the library lock held. Long work in steps holds those back for its own commits
// and checkpoints the log between its steps from a connection of its own, with no lock held,
// while the commands go on with theirs (a passive checkpoint waits for no one).

#include "error/result.h"
#include "repository/database.h"

#include <filesystem>
#include <memory>

struct sqlite3;

namespace tamsorel {

// The log's length at which a commit would have checkpointed it (SQLite's default).
inline constexpr int kCheckpointFrames = 1000;

// While it lives, commits on `db`'s connection leave the log as it is and record its length;
// then the connection checkpoints after its commits again, as before. Made and dropped in one
// step, under the library lock.
class CheckpointsHeldBack {
public:
    explicit CheckpointsHeldBack(Database& db);
    ~CheckpointsHeldBack();
    CheckpointsHeldBack(const CheckpointsHeldBack&) = delete;
    CheckpointsHeldBack& operator=(const CheckpointsHeldBack&) = delete;
    // Frames in the log after the last commit made meanwhile (0 when none was made).
    int frames() const { return frames_; }

private:
    static int record(void* self, sqlite3* db, const char* name, int frames);
    Database& db_;
    int frames_ = 0;
};

// A passive checkpoint from the library's own connection, under its lock: for when a connection
// of the work's own cannot be had.
Status checkpoint_on_connection(Connection& conn);

// A connection of its own to a database file that only checkpoints its log.
class WalCheckpointer {
public:
    static Result<WalCheckpointer> open(const std::filesystem::path& db_file);
    // A passive checkpoint: copies back every frame that no reader still needs, without waiting
    // for readers or writers, and syncs the database file when it copied them all.
    Status checkpoint();

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    explicit WalCheckpointer(sqlite3* db) : db_(db) {}
    std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace tamsorel
