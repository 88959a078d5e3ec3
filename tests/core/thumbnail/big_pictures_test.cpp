// Big pictures never take every thumbnail worker: a big decode runs only in a place of the lane,
// one that finds every place taken is put aside and runs again once a place is free, and an
// ordinary picture is made meanwhile, on one core as on several.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "vp8l_writer.h"
#include "thumbnail/big_picture_lane.h"
#include "thumbnail/decoders.h"
#include "thumbnail/jobs/ordered_render.h"
#include "thumbnail/memory_budget.h"
#include "util/concat.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamsorel {
namespace {

using testing::TempDir;

// A lossless WebP of 8193 × 8193 black pixels, a little over the pixels of a big picture, in a
// few bytes: one literal, then copies of the pixel before, 4 096 at a time.
constexpr uint32_t kBigSide = 8193;
static_assert(uint64_t(kBigSide) * kBigSide > kBigPicturePixels);

std::string big_flat_webp() {
    using testing::prefix_code;
    testing::Vp8lWriter w;
    w.header(kBigSide, kBigSide);
    w.bits(0, 1);  // no transform
    w.bits(0, 1);  // no colour cache
    w.bits(0, 1);  // one group of codes
    std::vector<uint8_t> green(256 + 24, 0);
    green[0] = green[256 + 23] = 1;
    std::vector<uint8_t> zero(256, 0), opaque(256, 0), distance_one(40, 0);
    zero[0] = opaque[255] = distance_one[1] = 1;  // distance code 2: the pixel before
    const testing::PrefixCode main_green = prefix_code(green), channel = prefix_code(zero), alpha = prefix_code(opaque),
                              distance = prefix_code(distance_one);
    w.code(main_green), w.code(channel), w.code(channel), w.code(alpha), w.code(distance);
    w.symbol(main_green, 0);
    for (uint64_t i = 0; i < (uint64_t(kBigSide) * kBigSide - 1) / 4096; ++i) {
        w.symbol(main_green, 256 + 23);  // length 4 096: symbol 23, ten extra bits
        w.bits(1023, 10);
        w.symbol(distance, 1);
    }
    return testing::vp8l_file(w.bytes());
}

// A big decode on a thread of its own that holds a place of the lane until told to let go.
class HeldPlace {
public:
    HeldPlace(BigPictureLane& lane, MemoryBudget& budget)
        : thread_([this, &lane, &budget] {
              BigPictureLane::Turn turn(lane, false, [] {});
              auto held = budget.reserve(1, kBigPicturePixels + 1);
              placed_.set_value();
              let_go_.get_future().wait();
          }) {
        placed_.get_future().wait();
    }
    ~HeldPlace() {
        if (thread_.joinable()) release();
    }
    void release() {
        let_go_.set_value();
        thread_.join();
    }

private:
    std::promise<void> placed_, let_go_;
    std::thread thread_;  // last: started once the promises are made
};

TEST(BigPictures, ADecodeFindingEveryPlaceTakenIsPutAsideAndRunsAgainInThePlaceFreed) {
    TempDir dir;
    testing::write_file(dir / "big.webp", big_flat_webp());
    testing::write_png(dir / "small.png", 20, 20, 3, 8, std::vector<uint16_t>(20 * 20 * 3, 90));
    MemoryBudget budget(default_thumbnail_budget_bytes());
    BigPictureLane lane(1);
    HeldPlace other(lane, budget);
    ASSERT_EQ(lane.taken(), 1u);

    std::promise<void> rerun;
    {
        BigPictureLane::Turn turn(lane, false, [&] { rerun.set_value(); });
        auto small = decode_fitted(dir / "small.png", budget);
        ASSERT_TRUE(small.ok()) << small.error().message();
        EXPECT_FALSE(turn.put_aside());
        EXPECT_FALSE(decode_fitted(dir / "big.webp", budget).ok());
        EXPECT_TRUE(turn.put_aside());
        EXPECT_EQ(lane.put_aside(), 1u);
        EXPECT_EQ(budget.reserved(), 1u);  // the other decode's
    }
    // The place given back goes on to the decode put aside.
    other.release();
    rerun.get_future().wait();
    EXPECT_EQ(lane.taken(), 1u);
    EXPECT_EQ(lane.put_aside(), 0u);
    {
        BigPictureLane::Turn turn(lane, true, [] {});
        auto big = decode_fitted(dir / "big.webp", budget);
        ASSERT_TRUE(big.ok()) << big.error().message();
        EXPECT_EQ(big->width, 512u);
        EXPECT_FALSE(turn.put_aside());
    }
    EXPECT_EQ(lane.taken(), 0u);
    // Without a turn, as when one picture is made on its own, nothing is put aside.
    HeldPlace again(lane, budget);
    EXPECT_TRUE(decode_fitted(dir / "big.webp", budget).ok());
}

// Big pictures held at a latch in their decodes, asked for by two runners, more than there are
// places; then an ordinary picture by a third. It is made while they wait; they are then all
// made, each runner's in its order.
TEST(BigPictures, WhileBigPicturesTakeEveryPlaceAnOrdinaryOneIsMade) {
    for (const std::size_t cores : {1, 2, 3}) {
        SCOPED_TRACE(concat("cores: ", std::to_string(cores)));
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t running = 0, put_aside = 0;
        bool let_go = false, small_made = false;
        std::vector<std::string> finished;
        // After what its decodes use: a run put aside may still be returning when its job is done.
        ThumbnailWorkers workers(cores);

        auto render = [&](const StoredPath& source, MemoryBudget& budget) -> Result<WebPBytes> {
            const bool big = source.name().starts_with("big");
            auto held = budget.reserve(1024, big ? kBigPicturePixels + 1 : 400);
            std::unique_lock lock(mutex);
            if (!held) {
                ++put_aside;
                changed.notify_all();
                return AppError::library("put aside");
            }
            if (big) {
                ++running;
                changed.notify_all();
                changed.wait(lock, [&] { return let_go; });
                --running;
            }
            return WebPBytes();
        };
        auto finish = [&](const ThumbnailJob& job, Result<WebPBytes> picture) {
            std::lock_guard lock(mutex);
            finished.push_back(picture.ok() ? job.item_id : job.item_id + " failed");
        };
        auto jobs = [](const std::string& prefix, int count) {
            std::vector<ThumbnailJob> list;
            for (int i = 0; i < count; ++i) {
                const std::string id = concat(prefix, std::to_string(i));
                list.push_back({id, {"/nowhere", id}, {"/nowhere", id + ".webp"}});
            }
            return list;
        };
        const std::vector<ThumbnailJob> first = jobs("big-a", 4), second = jobs("big-b", 4), small = jobs("small", 1);

        std::thread first_runner([&] { render_in_job_order(workers, first, finish, render); });
        std::thread second_runner([&] { render_in_job_order(workers, second, finish, render); });
        // Each runner works as many jobs ahead as there are cores: every one of them either holds
        // a place or was put aside, or a big decode runs beyond the places (the fault).
        const std::size_t asked = 2 * std::min<std::size_t>(cores, 4);
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return running > cores || running + put_aside >= asked; });
            EXPECT_EQ(running, cores);
        }
        std::thread small_runner([&] {
            render_in_job_order(workers, small, finish, render);
            std::lock_guard lock(mutex);
            small_made = true;
            changed.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return small_made || running > cores; });
            EXPECT_TRUE(small_made);
            EXPECT_EQ(running, cores);
            EXPECT_EQ(finished, std::vector<std::string>{"small0"});
            let_go = true;
            changed.notify_all();
        }
        small_runner.join();
        first_runner.join();
        second_runner.join();

        auto made_by = [&](const std::string& prefix) {
            std::vector<std::string> ids;
            for (const std::string& id : finished) {
                if (id.starts_with(prefix)) ids.push_back(id);
            }
            return ids;
        };
        EXPECT_EQ(made_by("big-a"), (std::vector<std::string>{"big-a0", "big-a1", "big-a2", "big-a3"}));
        EXPECT_EQ(made_by("big-b"), (std::vector<std::string>{"big-b0", "big-b1", "big-b2", "big-b3"}));
        EXPECT_EQ(finished.size(), 9u);
        EXPECT_EQ(workers.big_pictures.taken(), 0u);
        EXPECT_EQ(workers.big_pictures.put_aside(), 0u);
        EXPECT_EQ(workers.budget.reserved(), 0u);
    }
}

}  // namespace
}  // namespace tamsorel
