#pragma once
// The window's web view. Drags of local files are caught here, before the engine sees them:
// the page gets the phases (enter, over, drop, leave) with the paths, and never navigates to a
// dropped file. Other drags (inside the page) go to the engine as usual. The zoom stays at 1 and
// the context menu offers only the editing actions.

#include <QStringList>
#include <QWebEngineView>

#include <functional>

namespace tamsorel::shell {

class WebView final : public QWebEngineView {
public:
    // Receives each phase as the JSON text of {type, paths?, position?}; `paths` of a drop.
    using DragSink = std::function<void(const QString& event_json, const QStringList& dropped_paths)>;

    explicit WebView(QWidget* parent = nullptr);

    void set_drag_sink(DragSink sink) { sink_ = std::move(sink); }

    // Sends a file drag through the same handling as a real one (tests).
    void simulate_file_drag(const QStringList& paths, QPoint position, bool drop);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    bool handle_drag(QEvent* e);  // true when the event was a file drag and has been taken
    void watch(QObject* child);

    DragSink sink_;
    bool dragging_files_ = false;
};

}  // namespace tamsorel::shell
