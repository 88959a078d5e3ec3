#include "util/fault_injection.h"

#include <atomic>
#include <cstddef>

namespace tamsorel {
namespace {

std::atomic<int> g_faults[static_cast<std::size_t>(FaultPoint::kCount)];

}  // namespace

int injected_errno(FaultPoint point) {
    return g_faults[static_cast<std::size_t>(point)].load(std::memory_order_relaxed);
}

void inject_fault(FaultPoint point, int err) {
    g_faults[static_cast<std::size_t>(point)].store(err, std::memory_order_relaxed);
}

}  // namespace tamsorel
