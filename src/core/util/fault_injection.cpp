/*
 * Stores each fault point's errno in an atomic slot, and each hook point's function beside a flag,
 * so a point with nothing set costs one atomic load.
 */
#include "util/fault_injection.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>

namespace tamsorel {
namespace {

std::atomic<int> g_faults[static_cast<std::size_t>(FaultPoint::kCount)];

constexpr std::size_t kHooks = static_cast<std::size_t>(HookPoint::kCount);
std::atomic<bool> g_hook_set[kHooks];
std::mutex g_hook_mutex;
std::function<void()> g_hooks[kHooks];

}  // namespace

int injected_errno(FaultPoint point) {
    return g_faults[static_cast<std::size_t>(point)].load(std::memory_order_relaxed);
}

void inject_fault(FaultPoint point, int err) {
    g_faults[static_cast<std::size_t>(point)].store(err, std::memory_order_relaxed);
}

void run_test_hook(HookPoint point) {
    const auto i = static_cast<std::size_t>(point);
    // Acquire pairs with the release in ScopedHook, so a set flag means the function was stored
    // before it.
    if (!g_hook_set[i].load(std::memory_order_acquire)) return;
    std::function<void()> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        // The hook is copied under the mutex and run outside it, so a running hook holds no lock,
        // and its copy outlives a ScopedHook destroyed meanwhile.
        hook = g_hooks[i];
    }
    if (hook) hook();
}

ScopedHook::ScopedHook(HookPoint point, std::function<void()> hook) : point_(point) {
    const auto i = static_cast<std::size_t>(point);
    std::lock_guard lock(g_hook_mutex);
    g_hooks[i] = std::move(hook);
    g_hook_set[i].store(true, std::memory_order_release);
}

ScopedHook::~ScopedHook() {
    const auto i = static_cast<std::size_t>(point_);
    std::lock_guard lock(g_hook_mutex);
    g_hook_set[i].store(false, std::memory_order_release);
    g_hooks[i] = nullptr;
}

}  // namespace tamsorel
