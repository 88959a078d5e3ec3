// Zeroed memory as a kernel without a shared zero page sees it. The allocator hands out large
// zeroed blocks as fresh pages it never writes; where the kernel maps one shared page of zeros
// for reads, such a block costs nothing until it is written, and where it does not, reading it
// commits it. So that a peak-memory figure means the same on both, every zeroed block of the
// test program (the program's own and its libraries') is written one byte a page while this is
// on: it then costs what reading it would cost on the stricter kernel.
//
// The address sanitizer brings its own allocator, and its figures are not measured.

#include "thumb_fixtures.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

namespace tamsorel::testing {
namespace {

// 0 off, 1 on; -1 until the environment has been read.
std::atomic<int> committing{-1};

}  // namespace

void commit_zeroed_allocations(bool on) { committing.store(on ? 1 : 0, std::memory_order_relaxed); }

#if !defined(__SANITIZE_ADDRESS__)
namespace {

bool commits() {
    int state = committing.load(std::memory_order_relaxed);
    if (state < 0) {
        const char* env = std::getenv("TAMSOREL_TEST_COMMIT_ZEROED");
        int expected = -1;
        committing.compare_exchange_strong(expected, env && env[0] == '1' ? 1 : 0, std::memory_order_relaxed);
        state = committing.load(std::memory_order_relaxed);
    }
    return state == 1;
}

void commit_pages(void* block, size_t size) {
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    if (!block || size < page) return;
    auto* bytes = static_cast<volatile uint8_t*>(block);
    for (size_t at = 0; at < size; at += page) bytes[at] = 0;
    bytes[size - 1] = 0;
}

}  // namespace
#endif

}  // namespace tamsorel::testing

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_calloc(size_t count, size_t size);

extern "C" void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    // The product cannot overflow when the allocation succeeded.
    if (block && tamsorel::testing::commits()) tamsorel::testing::commit_pages(block, count * size);
    return block;
}
#endif
