#pragma once
// SIGTERM and SIGINT close the window the normal way (close handlers, saved state, released
// library) instead of killing the process mid-write.

#include <functional>

namespace tamsorel::shell {

// Call once on the GUI thread after the QApplication exists.
void on_quit_signal(std::function<void()> close_window);

}  // namespace tamsorel::shell
