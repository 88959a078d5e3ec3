/*
 * Counts the lane's places under a mutex and finds each thread's job through a thread-local chain
 * of Turns. A big decode asks admit on the innermost Turn, which takes a free place or queues the
 * job's rerun. When a Turn that holds a place ends, give_back hands the place to the oldest queued
 * rerun, or frees it.
 */
#include "thumbnail/big_picture_lane.h"

#include <utility>

namespace tamsorel {
namespace {

// Innermost live Turn on this thread; each Turn restores the one it replaced when it ends.
thread_local BigPictureLane::Turn* current_turn = nullptr;

}  // namespace

BigPictureLane::Turn::Turn(BigPictureLane& lane, bool holds_place, Rerun rerun)
    : lane_(lane), holds_place_(holds_place), rerun_(std::move(rerun)), outer_(current_turn) {
    current_turn = this;
}

BigPictureLane::Turn::~Turn() {
    current_turn = outer_;
    if (holds_place_) lane_.give_back();
}

bool BigPictureLane::admit_big_decode_here() {
    Turn* turn = current_turn;
    return turn == nullptr || turn->lane_.admit(*turn);
}

bool BigPictureLane::admit(Turn& turn) {
    if (turn.holds_place_) return true;
    // Already queued: refuse again without queuing its rerun twice.
    if (turn.put_aside_) return false;
    std::lock_guard lock(mutex_);
    if (taken_ < places_) {
        ++taken_;
        turn.holds_place_ = true;
        return true;
    }
    waiting_.push_back(std::move(turn.rerun_));
    turn.put_aside_ = true;
    return false;
}

void BigPictureLane::give_back() {
    Rerun next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            // No job waits, so the place becomes free.
            --taken_;
            return;
        }
        // The place goes on to the job put aside first, still taken.
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // Run outside the lock, since the rerun may reach this lane again; taken_ stays counted for
    // it.
    next();
}

std::size_t BigPictureLane::taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

std::size_t BigPictureLane::put_aside() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace tamsorel
