/*
 * Keeps SQLite's automatic checkpoints out of a connection's commits during long work and runs
 * passive checkpoints instead. CheckpointsHeldBack puts a WAL hook on the library's connection for
 * its lifetime, then gives the connection back its default automatic checkpoint. WalCheckpointer
 * holds a connection of its own that only checkpoints. Both checkpoint paths go through
 * checkpoint_passive.
 */
#include "repository/wal_checkpoints.h"

#include "util/unicode.h"

#include <sqlite3.h>

#include <string>

namespace tamsorel {
namespace {

Status checkpoint_passive(sqlite3* db) {
    // A null database name checkpoints every attached database; the log and checkpointed frame
    // counts are not asked for.
    const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // Busy: another checkpoint runs (the library's own connection's, after a command's commit).
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) return AppError::db(sqlite3_errmsg(db));
    return {};
}

}  // namespace

CheckpointsHeldBack::CheckpointsHeldBack(Database& db) : db_(db) {
    (void)with_connection(db_, [&](Connection& conn) -> Status {
        // A WAL hook of our own replaces SQLite's automatic one, so commits stop checkpointing.
        // The hook keeps `this`, which is why copying is deleted.
        sqlite3_wal_hook(conn.raw(), &CheckpointsHeldBack::record, this);
        return {};
    });
}

CheckpointsHeldBack::~CheckpointsHeldBack() {
    (void)with_connection(db_, [](Connection& conn) -> Status {
        // This registers SQLite's own hook again, replacing `record`, so no hook is left pointing
        // at this object once it is gone.
        sqlite3_wal_autocheckpoint(conn.raw(), kCheckpointFrames);
        return {};
    });
}

int CheckpointsHeldBack::record(void* self, sqlite3*, const char*, int frames) {
    // Overwritten, not added up: after commits leaving 300 and then 450 frames, frames() is 450.
    // SQLITE_OK lets the commit finish normally.
    static_cast<CheckpointsHeldBack*>(self)->frames_ = frames;
    return SQLITE_OK;
}

void WalCheckpointer::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<WalCheckpointer> WalCheckpointer::open(const std::filesystem::path& db_file) {
    const std::string& text = db_file.native();
    // A NUL would cut the path short at c_str().
    if (has_nul(text) || !is_valid_utf8(text)) {
        return AppError::db("the database path is not valid UTF-8 text without NUL: " + to_valid_utf8(text));
    }
    sqlite3* raw = nullptr;
    // Never created here: the file is the open library's. No URI names, as at every open.
    const int rc = sqlite3_open_v2(text.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Wrapped at once: SQLite usually hands back a handle even when the open fails, and that
    // handle still has to be closed.
    WalCheckpointer checkpointer(raw);
    // With no handle at all, the message comes from the return code.
    if (rc != SQLITE_OK) return AppError::db(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    // Synced as the library's own connection syncs its checkpoints.
    char* err = nullptr;
    // Any message from sqlite3_exec is SQLite's to free, so it is copied into the error before
    // sqlite3_free.
    if (sqlite3_exec(raw, "PRAGMA synchronous=NORMAL", nullptr, nullptr, &err) != SQLITE_OK) {
        AppError e = AppError::db(err ? err : sqlite3_errmsg(raw));
        sqlite3_free(err);
        return e;
    }
    return checkpointer;
}

Status WalCheckpointer::checkpoint() { return checkpoint_passive(db_.get()); }

Status checkpoint_on_connection(Connection& conn) { return checkpoint_passive(conn.raw()); }

}  // namespace tamsorel
