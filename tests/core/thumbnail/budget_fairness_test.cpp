// The thumbnail budget lets a reservation that fits go ahead of a larger one that waits, serves
// the waiting giant in the end, and, on the workers, an ordinary picture is not held up by giant
// ones queued before it.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "thumbnail/decoders.h"
#include "thumbnail/jobs/ordered_render.h"
#include "thumbnail/memory_budget.h"
#include "util/concat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamsorel {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Long enough that no waiter of these tests runs out of patience, however slow the machine.
constexpr auto kForever = std::chrono::hours(24);

// A caller of reserve() on its own thread, holding what it got until told to let go.
class Caller {
public:
    Caller(MemoryBudget& budget, uint64_t bytes)
        : thread_([this, &budget, bytes] {
              auto held = budget.reserve(bytes);
              std::unique_lock lock(mutex_);
              granted_ = held.has_value();
              changed_.notify_all();
              changed_.wait(lock, [&] { return let_go_; });
          }) {}
    ~Caller() {
        let_go();
        thread_.join();
    }
    bool granted() {
        std::lock_guard lock(mutex_);
        return granted_;
    }
    void wait_granted() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return granted_; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        let_go_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool granted_ = false;
    bool let_go_ = false;
    std::thread thread_;
};

// Waits until `count` callers have found no room (the count and the callers share one lock).
void wait_for_waiters(const MemoryBudget& budget, size_t count) {
    while (budget.waiting() < count) std::this_thread::yield();
}

TEST(BudgetFairness, AReservationThatFitsGoesAheadOfALargerOneThatWaits) {
    MemoryBudget budget(100, kForever);
    std::optional<MemoryBudget::Reservation> held = budget.reserve(60);
    Caller giant(budget, 90);
    wait_for_waiters(budget, 1);
    Caller small(budget, 30);
    small.wait_granted();
    EXPECT_FALSE(giant.granted());
    EXPECT_EQ(budget.reserved(), 90u);
    EXPECT_EQ(budget.waiting(), 1u);
    held.reset();
    small.let_go();
    giant.wait_granted();
}

// Passed over while others run beside it, the giant is served once the memory they hold is given
// back, before a later caller that would fit only without it.
TEST(BudgetFairness, TheWaitingGiantRunsOnceTheMemoryHeldBeforeItIsGivenBack) {
    MemoryBudget budget(100, kForever);
    std::optional<MemoryBudget::Reservation> held = budget.reserve(60);
    Caller giant(budget, 90);
    wait_for_waiters(budget, 1);
    auto small = std::make_unique<Caller>(budget, 30);
    small->wait_granted();
    held.reset();
    small.reset();
    giant.wait_granted();
    EXPECT_EQ(budget.reserved(), 90u);
    Caller later(budget, 20);
    wait_for_waiters(budget, 1);
    EXPECT_FALSE(later.granted());
    giant.let_go();
    later.wait_granted();
}

// Among callers that wait, the earliest goes first when only one of them fits. (Once a caller
// has waited its patience no later one goes ahead of it: see the budget without patience in the
// hostile files' tests.)
TEST(BudgetFairness, WhenOnlyOneOfTheWaitersFitsTheEarliestGoesFirst) {
    MemoryBudget budget(100, kForever);
    std::optional<MemoryBudget::Reservation> rest = budget.reserve(40);
    std::optional<MemoryBudget::Reservation> sixty = budget.reserve(60);
    Caller first(budget, 60);
    wait_for_waiters(budget, 1);
    Caller second(budget, 60);
    wait_for_waiters(budget, 2);
    sixty.reset();
    first.wait_granted();
    EXPECT_FALSE(second.granted());
    EXPECT_EQ(budget.waiting(), 1u);
    rest.reset();
    first.let_go();
    second.wait_granted();
}

// An ordinary picture asked for after six giant ones, by another runner, is made while the
// giants still wait for memory; the giants are all made once it is given back.
TEST(BudgetFairness, OnTheWorkersAnOrdinaryPictureIsNotHeldUpByGiantsQueuedBeforeIt) {
    TempDir dir;
    // An interlaced PNG is decoded whole: its reservation is its whole picture.
    testing::run_tool({"convert", "-size", "2400x2400", "gradient:red-blue", "-interlace", "PNG",
                       concat("PNG24:", (dir / "giant.png").string())});
    testing::run_tool({"convert", "-size", "20x20", "xc:green", (dir / "small.png").string()});
    auto giant_source = open_row_source(dir / "giant.png");
    ASSERT_TRUE(giant_source.ok());
    const uint64_t giant = (*giant_source)->working_bytes();
    ASSERT_GT(giant, uint64_t(2400) * 2400 * 3);

    std::vector<ThumbnailJob> giants;
    for (int i = 0; i < 6; ++i) {
        const std::string name = concat("giant-", std::to_string(i), ".png");
        std::filesystem::copy_file(dir / "giant.png", dir / name);
        giants.push_back({concat("g", std::to_string(i)), {dir.path(), name}, {dir.path(), "unused.webp"}});
    }
    const std::vector<ThumbnailJob> small = {{"small", {dir.path(), "small.png"}, {dir.path(), "unused.webp"}}};

    // Room for one giant at a time; while the test holds one and a half giants' worth, none fits
    // and an ordinary picture does.
    ThumbnailWorkers workers(8, 2 * giant, kForever);
    std::optional<MemoryBudget::Reservation> held = workers.budget.reserve(giant + giant / 2);
    ASSERT_TRUE(held.has_value());

    std::mutex mutex;
    std::vector<std::string> finished;
    std::vector<bool> made;
    auto finish = [&](const ThumbnailJob& job, Result<WebPBytes> picture) {
        std::lock_guard lock(mutex);
        finished.push_back(job.item_id);
        made.push_back(picture.ok());
    };
    std::thread giant_runner([&] { render_in_job_order(workers, giants, finish); });
    wait_for_waiters(workers.budget, 6);
    std::atomic<bool> small_done{false};
    std::thread small_runner([&] {
        render_in_job_order(workers, small, finish);
        small_done = true;
    });
    // Either the picture is made, or it waits behind the giants (seven waiters): the fault.
    while (!small_done && workers.budget.waiting() < 7) std::this_thread::yield();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(finished, std::vector<std::string>{"small"});
    }

    held.reset();
    small_runner.join();
    giant_runner.join();
    EXPECT_EQ(finished, (std::vector<std::string>{"small", "g0", "g1", "g2", "g3", "g4", "g5"}));
    EXPECT_EQ(made, std::vector<bool>(7, true));
}

}  // namespace
}  // namespace tamsorel
