/*
 * Hosts the web view in a zero-margin layout, restores and saves the window's geometry under its
 * config label, and runs a close handshake with the page. After restore_and_show, move, resize and
 * state-change events restart a 500 ms single-shot timer, so a burst of events ends in one
 * save_state. A close first calls ask_page_to_close with a fresh token. page_ready_to_close,
 * page_refused_close or the 3 s close timer then settles it, and once closing_allowed_ is set the
 * close goes through, saves state and quits the application.
 */
#include "main_window.h"

#include "app/logging.h"
#include "web_view.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tamsorel::shell {

namespace {
constexpr int kCloseWaitMs = 3000;
constexpr int kSaveDelayMs = 500;

// True when the frame overlaps some screen's available area by at least 50 by 50 pixels: a
// 1200x800 frame at x = -1000, with a screen starting at x = 0, overlaps 200 wide and counts.
bool on_some_screen(const QRect& frame) {
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect visible = screen->availableGeometry().intersected(frame);
        if (visible.width() >= 50 && visible.height() >= 50) return true;
    }
    return false;
}
}  // namespace

MainWindow::MainWindow(const WindowConfig& config, std::filesystem::path state_file)
    : config_(config), state_file_(std::move(state_file)), view_(new WebView(this)) {
    setWindowTitle(config_.title);
    setMinimumSize(config_.min_width, config_.min_height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    save_timer_.setSingleShot(true);
    save_timer_.setInterval(kSaveDelayMs);
    connect(&save_timer_, &QTimer::timeout, this, [this] { save_state(); });

    close_timer_.setSingleShot(true);
    close_timer_.setInterval(kCloseWaitMs);
    // The lambda reads close_token_ when the timer fires, so a timeout matches the current token
    // and forces the close after 3 s.
    connect(&close_timer_, &QTimer::timeout, this, [this] { page_ready_to_close(close_token_); });

    // The page keeps its own title; the window's never changes.
    connect(view_, &QWidget::windowTitleChanged, this, [this] { setWindowTitle(config_.title); });
}

void MainWindow::restore_and_show() {
    const WindowStates states = load_window_states(state_file_);
    auto it = states.find(config_.label.toStdString());
    if (it == states.end()) {
        resize(config_.width, config_.height);
        show();
    } else {
        const WindowState& s = it->second;
        // Saved sizes never go below the configured minimum: a saved 600x400 with minimums 800x560
        // becomes 800x560.
        resize(std::max(s.width, config_.min_width), std::max(s.height, config_.min_height));
        // A maximized or full-screen window is placed at the position save_state kept for its
        // normal state.
        const QPoint saved = (s.maximized || s.fullscreen) ? QPoint(s.prev_x, s.prev_y) : QPoint(s.x, s.y);
        // A saved position that lies off every screen is dropped, and the window keeps the
        // position the system gave it.
        if (on_some_screen(QRect(saved, size()))) move(saved);
        if (s.fullscreen)
            showFullScreen();
        else if (s.maximized)
            showMaximized();
        else
            show();
    }
    // restored_ is set only here, so the moves and resizes made while restoring trigger no save.
    normal_pos_ = prev_pos_ = pos();
    restored_ = true;
    raise();
    activateWindow();
}

void MainWindow::remember_normal_position() {
    // Only positions in the normal state count; prev_pos_ keeps the one before the latest.
    if (!restored_ || isMaximized() || isFullScreen() || isMinimized()) return;
    prev_pos_ = normal_pos_;
    normal_pos_ = pos();
}

void MainWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    remember_normal_position();
    if (restored_) save_timer_.start();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (restored_) save_timer_.start();
}

void MainWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && restored_) save_timer_.start();
}

void MainWindow::save_state() {
    WindowStates states = load_window_states(state_file_);
    WindowState s;
    const bool special = isMaximized() || isFullScreen();
    // While maximized or full screen, normalGeometry gives the size to return to; a non-positive
    // dimension falls back to the current one.
    const QSize inner = special ? normalGeometry().size() : size();
    s.width = inner.width() > 0 ? inner.width() : width();
    s.height = inner.height() > 0 ? inner.height() : height();
    s.x = pos().x();
    s.y = pos().y();
    s.prev_x = special ? normal_pos_.x() : prev_pos_.x();
    s.prev_y = special ? normal_pos_.y() : prev_pos_.y();
    s.maximized = isMaximized();
    s.visible = isVisible();
    s.decorated = !(windowFlags() & Qt::FramelessWindowHint);
    s.fullscreen = isFullScreen();
    states[config_.label.toStdString()] = s;
    if (Status st = save_window_states(state_file_, states); !st.ok())
        log::warn(log::kTargetApp, "window state not saved: {}", st.error().message());
}

bool MainWindow::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && hooks_.activated) hooks_.activated();
    return QWidget::event(e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (!closing_allowed_ && hooks_.ask_page_to_close) {
        e->ignore();
        if (close_timer_.isActive()) return;  // already waiting for the page
        ++close_token_;
        // may_stay is false after a signal. A false return means the page cannot be asked, so the
        // close is allowed at once through the queued close.
        if (!hooks_.ask_page_to_close(close_token_, !must_close_)) {
            page_ready_to_close(close_token_);
            return;
        }
        close_timer_.start();
        return;
    }
    // The pending delayed save is dropped in favour of a direct one, so the file holds the final
    // geometry.
    save_timer_.stop();
    save_state();
    QWidget::closeEvent(e);
    // The program ends with its window, whatever other window is still shown.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

bool MainWindow::page_refused_close(int token) {
    if (token != close_token_ || closing_allowed_) return false;
    if (must_close_) {
        page_ready_to_close(token);
        return false;
    }
    // The page says why; the next close asks it again.
    close_timer_.stop();
    return true;
}

void MainWindow::close_for_signal() {
    must_close_ = true;
    // A close of the window's own that waits for the page is answered as a signal's: its answer
    // can no longer keep the window.
    if (close_timer_.isActive()) return;
    close();
}

void MainWindow::page_ready_to_close(int token) {
    // Stale tokens and repeated answers are ignored, so the timer and the page's answer cannot
    // both trigger a close.
    if (token != close_token_ || closing_allowed_) return;
    close_timer_.stop();
    closing_allowed_ = true;
    // Not from inside a close event: Qt ignores a close() while one is being handled.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

}  // namespace tamsorel::shell
