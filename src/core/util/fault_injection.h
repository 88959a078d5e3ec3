#pragma once
// Named file-system steps that a test can make fail, to reach failure paths that a healthy disk
// (or a process running as root, which no permission stops) never takes. Nothing fails unless a
// test asked for it; checking a point is one relaxed atomic load.

#include <functional>

namespace tamsorel {

enum class FaultPoint {
    SaveWrite,   // writing a note's save file
    SaveSync,    // flushing it to disk
    SaveRename,  // putting it in place of the stored file
    ItemMove,    // moving an item's folder between "files" and "trash"
    ItemRemove,  // removing an item's folder for good
    LockFlock,   // taking a library lock file's flock (a file system without advisory locks)
    CopyWrite,   // writing a conflict copy's file
    CopyLink,    // linking a conflict copy to its note, the last step of its record
    ItemRemoveCheck,  // finding an item's folder, set aside for a permanent delete, removable
    DatabaseSetUp,    // setting up a database just opened (its write-ahead log, on a file system without one)
    SaveRenameFlags,  // a note save's exchange or no-replace rename (a file system whose rename takes no flags)
    kCount,
};

// The errno that `point` was asked to fail with, or 0.
int injected_errno(FaultPoint point);

// Makes `point` fail with `err` from now on; 0 lets it succeed again.
void inject_fault(FaultPoint point, int err);

// Injects a fault for its own lifetime (tests).
class ScopedFault {
public:
    ScopedFault(FaultPoint point, int err) : point_(point) { inject_fault(point, err); }
    ~ScopedFault() { inject_fault(point_, 0); }
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;

private:
    FaultPoint point_;
};

// Moments at which a test can act as another program would (change a file in between two steps).
enum class HookPoint {
    SaveBeforeLastLook,  // a note's save file is written and flushed; the stored file is not yet compared
    SaveBeforeRename,    // the stored file was compared and found unchanged; the names are not yet changed
    SaveBeforeRecord,    // a note's save is in the stored file's place; its rows are not yet written
    ImportSourceRead,    // an import source's content was read; its status is not yet looked at again
    ImportStoredCopy,    // a streamed import source is about to be copied from its descriptor
    BatchBeforeCommit,   // an import batch's copies are written and synced; its rows are not yet committed
    KeptIndexMade,       // one kept index was made after an open, no lock held; the next is not yet begun
    kCount,
};

// Runs what a test set for `point`, if anything; otherwise one relaxed atomic load.
void run_test_hook(HookPoint point);

// Runs `hook` at `point` for its own lifetime (tests; one at a time per point).
class ScopedHook {
public:
    ScopedHook(HookPoint point, std::function<void()> hook);
    ~ScopedHook();
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

private:
    HookPoint point_;
};

}  // namespace tamsorel
