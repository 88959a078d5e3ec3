/*
 * Sets the calling thread's name with pthread_setname_np, after cutting the name to 15 bytes.
 */
#include "util/thread_name.h"

#include <pthread.h>

#include <string>

namespace tamsorel {

void name_this_thread(std::string_view name) {
    constexpr std::size_t kMaxNameBytes = 15;
    const std::string cut(name.substr(0, kMaxNameBytes));
    (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace tamsorel
