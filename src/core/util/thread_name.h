#pragma once
// Names the calling thread, as debuggers, `top -H` and /proc/<pid>/task/<tid>/comm show it.

#include <string_view>

namespace tamsorel {

// Linux keeps at most 15 bytes of a name; a longer one is cut there. A failure only leaves the
// thread with the name it had.
void name_this_thread(std::string_view name);

}  // namespace tamsorel
