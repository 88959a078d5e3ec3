// The library lock's order: whoever asked first gets it next, even when its holder lets go and
// asks again at once.

#include "util/fair_mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace tamsorel {
namespace {

void wait_for_waiters(const FairMutex& m, std::size_t n) {
    while (m.waiting() < n) std::this_thread::yield();
}

TEST(FairMutex, WaitersGoBeforeTheHolderTakesItAgain) {
    FairMutex m;
    std::vector<int> order;
    m.lock();
    std::thread first([&] {
        std::lock_guard lock(m);
        order.push_back(1);
    });
    wait_for_waiters(m, 1);
    std::thread second([&] {
        std::lock_guard lock(m);
        order.push_back(2);
    });
    wait_for_waiters(m, 2);
    EXPECT_FALSE(m.try_lock());
    order.push_back(0);
    m.unlock();
    m.lock();  // behind both waiters
    order.push_back(3);
    m.unlock();
    first.join();
    second.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(m.waiting(), 0u);
    ASSERT_TRUE(m.try_lock());
    m.unlock();
}

}  // namespace
}  // namespace tamsorel
