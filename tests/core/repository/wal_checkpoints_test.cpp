// Checkpoints held back for a step's commits and run from a connection of their own: the log
// grows past SQLite's threshold without being copied back while they are held, the checkpointer
// empties it, and once they are no longer held a long commit checkpoints again as before.

#include "repository/wal_checkpoints.h"

#include "library/paths.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace tamsorel::store_test {
namespace {

class WalCheckpoints : public LibraryTest {
protected:
    // A commit of about `pages` pages of new rows, the connection checkpointing as it always does.
    void commit_pages(int pages) {
        auto st = with_transaction(lib->db, [&](Connection& c) -> Status {
            TAM_TRY(c.execute("CREATE TABLE IF NOT EXISTS filler (text TEXT)"));
            for (int i = 0; i < pages; ++i) TAM_TRY(c.execute("INSERT INTO filler (text) VALUES (?1)", std::string(3900, 'x')));
            return {};
        });
        ASSERT_TRUE(st.ok()) << st.error().text();
    }

    // The same commit with its checkpoint held back; the log's length it left.
    int commit_pages_held_back(int pages) {
        const CheckpointsHeldBack held(lib->db);
        commit_pages(pages);
        return held.frames();
    }
};

TEST_F(WalCheckpoints, HeldBackUntilTheCheckpointerRunsThenAsBefore) {
    // Held back: the log only grows, past the length at which a commit would checkpoint it.
    const int first = commit_pages_held_back(kCheckpointFrames + 100);
    EXPECT_GE(first, kCheckpointFrames);
    EXPECT_GT(commit_pages_held_back(10), first);

    // The checkpointer copies it all back: the next commit starts the log again.
    auto checkpointer = WalCheckpointer::open(root / kDatabaseFileName);
    ASSERT_TRUE(checkpointer.ok()) << checkpointer.error().text();
    ASSERT_TRUE(checkpointer->checkpoint().ok());
    EXPECT_LT(commit_pages_held_back(10), 100);

    // No longer held: a long commit checkpoints at its end, so the next commit starts it again.
    commit_pages(kCheckpointFrames + 100);
    EXPECT_LT(commit_pages_held_back(10), 100);
}

TEST_F(WalCheckpoints, NoCheckpointerForAFileThatIsNotThere) {
    EXPECT_FALSE(WalCheckpointer::open(root / "absent.db").ok());
    EXPECT_FALSE(std::filesystem::exists(root / "absent.db"));
}

}  // namespace
}  // namespace tamsorel::store_test
