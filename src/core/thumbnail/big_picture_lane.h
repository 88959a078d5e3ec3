#pragma once
// The places where big pictures are decoded. A big picture takes its worker for many seconds; if
// big ones took every worker, an ordinary picture asked for meanwhile would wait for one of them
// to end. So the workers keep one thread more than the lane has places: a decode found big when
// it reserves its memory goes on only in a place of the lane, and one that finds every place
// taken is put aside, its worker freed for other pictures, and runs again, from its start, once
// a place is given back, that place kept for it. Pictures put aside run again in the order they
// were put aside.
//
// A job marks its stay on a worker with a Turn; the memory budget asks the lane, through the
// turn of the thread that reserves, whether a big decode may go on. A decode with no turn on its
// thread (one picture made on its own) is never put aside.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace tamsorel {

// Whether a decode is big: a picture of more than this many pixels of its own (as many as
// 8192 × 8192: seconds of decoding on one core for the slower formats), or a reservation of more
// than an eighth of the budget.
inline constexpr uint64_t kBigPicturePixels = uint64_t(8192) * 8192;
inline bool is_big_decode(uint64_t pixels, uint64_t bytes, uint64_t budget_capacity) {
    return pixels > kBigPicturePixels || bytes > budget_capacity / 8;
}

class BigPictureLane {
public:
    explicit BigPictureLane(std::size_t places) : places_(places) {}
    BigPictureLane(const BigPictureLane&) = delete;
    BigPictureLane& operator=(const BigPictureLane&) = delete;

    // Starts the job again on a worker, holding the place kept for it.
    using Rerun = std::function<void()>;

    // One job's stay on the worker thread that makes it; at most one per thread at a time. It
    // gives back the place it holds when it ends.
    class Turn {
    public:
        // `holds_place`: the job runs again in a place kept for it. `rerun` is kept by the lane
        // if the job is put aside.
        Turn(BigPictureLane& lane, bool holds_place, Rerun rerun);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        // The job's decode was put aside: what the job made is to be dropped, for it runs again.
        bool put_aside() const { return put_aside_; }

    private:
        friend class BigPictureLane;
        BigPictureLane& lane_;
        bool holds_place_;
        bool put_aside_ = false;
        Rerun rerun_;
        Turn* outer_;
    };

    // For a big decode about to reserve its memory on this thread: true when it may go on (no
    // turn here, or its turn holds a place or takes a free one); false when every place is
    // taken, its turn then put aside.
    static bool admit_big_decode_here();

    // Places held, and jobs put aside (for tests and figures).
    std::size_t taken() const;
    std::size_t put_aside() const;

private:
    bool admit(Turn& turn);
    void give_back();

    const std::size_t places_;
    mutable std::mutex mutex_;
    std::size_t taken_ = 0;
    std::deque<Rerun> waiting_;  // of the jobs put aside, in order
};

}  // namespace tamsorel
