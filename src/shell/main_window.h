#pragma once
// The window "main": the web view, its saved geometry, the focus event and the close handshake
// (the page may finish saving before the window goes, within a bound; then the program ends).

#include "window_state.h"

#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>

namespace tamsorel::shell {

class WebView;

struct WindowConfig {
    QString label = QStringLiteral("main");
    QString title = QStringLiteral("Tamsorel");
    int width = 1200;
    int height = 800;
    int min_width = 800;
    int min_height = 560;
};

class MainWindow final : public QWidget {
public:
    struct Hooks {
        std::function<void()> activated;             // the window became the active one
        // false: the page cannot be asked. `may_stay`: the page may keep the window open.
        std::function<bool(int token, bool may_stay)> ask_page_to_close;
    };

    MainWindow(const WindowConfig& config, std::filesystem::path state_file);

    WebView* view() const { return view_; }
    void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // Applies the saved state (or the configured size) and shows the window.
    void restore_and_show();

    // The page has run its close handlers for `token`.
    void page_ready_to_close(int token);
    // ... and keeps the window open: honoured unless the close is a signal's. True when the
    // window stays.
    bool page_refused_close(int token);

    // Closes for a signal (SIGTERM, SIGINT): the page is asked as always, but cannot refuse.
    void close_for_signal();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void remember_normal_position();
    void save_state();

    WindowConfig config_;
    std::filesystem::path state_file_;
    WebView* view_;
    Hooks hooks_;
    QTimer save_timer_;
    QTimer close_timer_;
    int close_token_ = 0;
    bool closing_allowed_ = false;
    bool must_close_ = false;  // a signal asked: the close goes ahead whatever the page says
    bool restored_ = false;
    QPoint normal_pos_;
    QPoint prev_pos_;
};

}  // namespace tamsorel::shell
