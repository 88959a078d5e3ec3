#pragma once
// The window manager's close request (WM_DELETE_WINDOW) for the main window while one of the
// page's dialogs is open. Qt drops a close request for a window that a modal dialog blocks, so the
// close button would wait for the dialog's answer; the close must go ahead instead (it then
// answers the dialog itself, as Escape answers it). X11 only: where the program runs on another
// platform, the close button waits for the dialog there as before, SIGTERM and SIGINT do not.

#include <QWidget>

#include <functional>

namespace tamsorel::shell {

// Call once on the GUI thread after the window exists; does nothing off X11. `close` runs on the
// GUI thread, after the event that asked for it.
void watch_blocked_close_requests(QWidget* window, std::function<void()> close);

}  // namespace tamsorel::shell
