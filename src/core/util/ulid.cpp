#include "util/ulid.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/random.h>
#include <cerrno>

namespace tamsorel {

namespace {

constexpr char kAlphabet[] = "0123456789abcdefghjkmnpqrstvwxyz";

void fill_random(void* buf, std::size_t len) {
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        const ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no randomness from the OS: nothing sensible can be made
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string format_ulid(uint64_t unix_millis, uint16_t random_hi, uint64_t random_lo) {
    // 128 bits: 48 time bits, 16 + 64 random bits; 26 characters of 5 bits (the first has 3).
    unsigned __int128 v = (static_cast<unsigned __int128>(unix_millis & 0xFFFFFFFFFFFFull) << 80) |
                          (static_cast<unsigned __int128>(random_hi) << 64) | random_lo;
    std::string out(26, '0');
    for (int i = 25; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kAlphabet[static_cast<unsigned>(v & 0x1F)];
        v >>= 5;
    }
    return out;
}

std::string new_ulid() {
    static std::mutex mutex;
    static uint64_t last_ms = 0;
    static uint16_t last_hi = 0;
    static uint64_t last_lo = 0;

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ms_signed = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    uint64_t ms = ms_signed < 0 ? 0 : static_cast<uint64_t>(ms_signed);

    std::lock_guard lock(mutex);
    if (ms <= last_ms) {
        // Same millisecond (or a clock that went back): keep order by incrementing the last id.
        ms = last_ms;
        if (++last_lo == 0) {
            if (++last_hi == 0) {
                ++ms;  // random part exhausted within one millisecond: borrow the next one
            }
        }
    } else {
        unsigned char r[10];
        fill_random(r, sizeof r);
        last_hi = static_cast<uint16_t>((r[0] << 8) | r[1]);
        std::memcpy(&last_lo, r + 2, 8);
    }
    last_ms = ms;
    return format_ulid(ms, last_hi, last_lo);
}

}  // namespace tamsorel
