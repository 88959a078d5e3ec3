/*
 * Takes drags of local files away from the web engine and reports them to the page through the
 * sink set with set_drag_sink. The constructor and event() install this view as event filter on
 * each widget child, and on the focus proxy after every load, so a drag that reaches either the
 * view or a child passes through handle_drag first. dragging_files_ ties an accepted DragEnter to
 * the move, leave and drop that follow; a drag without local files leaves it false, so all its
 * events go on to the engine. Ctrl+wheel is swallowed, and simulate_file_drag drives this same
 * path with synthetic events.
 */
#include "web_view.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QWheelEvent>
#include <QWebEngineContextMenuRequest>

namespace tamsorel::shell {
using nlohmann::ordered_json;

namespace {

// Keeps only URLs that name local files; null data or data without URLs gives an empty list, which
// is what makes DragEnter treat the drag as not a file drag.
QStringList local_paths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

// Divides by the zoom so the page gets its own coordinates: at zoom 2 the widget point (200, 100)
// is sent as x 100, y 50.
ordered_json position_json(QPointF p, qreal zoom) {
    return {{"x", p.x() / zoom}, {"y", p.y() / zoom}};
}

ordered_json paths_json(const QStringList& paths) {
    ordered_json list = ordered_json::array();
    for (const auto& p : paths) list.push_back(p.toStdString());
    return list;
}

// Compact dump; the replace handler turns invalid UTF-8 in a path into U+FFFD instead of throwing.
QString text_of(const ordered_json& j) {
    return QString::fromStdString(j.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

}  // namespace

WebView::WebView(QWidget* parent) : QWebEngineView(parent) {
    setAcceptDrops(true);
    // Watches the focus proxy again after each load, so the widget that receives the input is
    // filtered even if it appeared after construction.
    connect(this, &QWebEngineView::loadFinished, this, [this] {
        if (focusProxy()) watch(focusProxy());
    });
}

void WebView::watch(QObject* child) {
    if (!child->isWidgetType()) return;
    // Removing first keeps a single filter per child however often watch runs for it.
    child->removeEventFilter(this);
    child->installEventFilter(this);
    // Without this the child gets no drag events to filter.
    static_cast<QWidget*>(child)->setAcceptDrops(true);
}

// Children are watched as they are added or polished; watch skips any that are not widgets.
bool WebView::event(QEvent* e) {
    if (e->type() == QEvent::ChildAdded || e->type() == QEvent::ChildPolished)
        watch(static_cast<QChildEvent*>(e)->child());
    if (handle_drag(e)) return true;
    return QWebEngineView::event(e);
}

bool WebView::eventFilter(QObject* watched, QEvent* e) {
    // Returning true here keeps a file drag on a child away from the engine.
    if (handle_drag(e)) return true;
    // The engine would zoom on Ctrl+wheel; the interface keeps its own scale.
    if (e->type() == QEvent::Wheel && (static_cast<QWheelEvent*>(e)->modifiers() & Qt::ControlModifier))
        return true;
    return QWebEngineView::eventFilter(watched, e);
}

bool WebView::handle_drag(QEvent* e) {
    const QEvent::Type type = e->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave && type != QEvent::Drop)
        return false;
    // A zoom of zero or less would break the division in position_json, so 1 is used instead.
    const qreal zoom = zoomFactor() > 0 ? zoomFactor() : 1.0;
    switch (type) {
    case QEvent::DragEnter: {
        auto* ev = static_cast<QDragEnterEvent*>(e);
        const QStringList paths = local_paths(ev->mimeData());
        // Not a file drag: the flag stays false, so the rest of this drag also falls through to
        // the engine.
        if (paths.isEmpty()) {
            dragging_files_ = false;
            return false;
        }
        dragging_files_ = true;
        // Accepting as a copy lets the drop happen here, so the engine never navigates to the
        // file.
        ev->setDropAction(Qt::CopyAction);
        ev->accept();
        if (sink_)
            sink_(text_of({{"type", "enter"}, {"paths", paths_json(paths)}, {"position", position_json(ev->position(), zoom)}}),
                  {});
        return true;
    }
    case QEvent::DragMove: {
        if (!dragging_files_) return false;
        auto* ev = static_cast<QDragMoveEvent*>(e);
        ev->setDropAction(Qt::CopyAction);
        ev->accept();
        if (sink_) sink_(text_of({{"type", "over"}, {"position", position_json(ev->position(), zoom)}}), {});
        return true;
    }
    case QEvent::DragLeave: {
        if (!dragging_files_) return false;
        dragging_files_ = false;
        e->accept();
        if (sink_) sink_(text_of({{"type", "leave"}}), {});
        return true;
    }
    case QEvent::Drop: {
        if (!dragging_files_) return false;
        dragging_files_ = false;
        auto* ev = static_cast<QDropEvent*>(e);
        // The paths are read again from the drop's own data and passed both inside the JSON and as
        // the list that only a drop fills.
        const QStringList paths = local_paths(ev->mimeData());
        ev->setDropAction(Qt::CopyAction);
        ev->accept();
        if (sink_)
            sink_(text_of({{"type", "drop"}, {"paths", paths_json(paths)}, {"position", position_json(ev->position(), zoom)}}),
                  paths);
        return true;
    }
    default:
        return false;
    }
}

void WebView::simulate_file_drag(const QStringList& paths, QPoint position, bool drop) {
    // Real drags land on the focus proxy when there is one, so the synthetic events go there too.
    QWidget* target = focusProxy() ? focusProxy() : this;
    // sendEvent delivers synchronously, so the data can be deleted once the last event returns.
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    QDragEnterEvent enter(position, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(position + QPoint(1, 1), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    if (drop) {
        QDropEvent dropped(QPointF(position + QPoint(1, 1)), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
    } else {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
    }
    delete data;
}

void WebView::contextMenuEvent(QContextMenuEvent* e) {
    // No Back, Reload or View Source: leaving or reloading the page would drop unsaved edits.
    QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    // Without a request no menu is shown at all.
    if (!request) return;
    QMenu menu(this);
    // Relabels the page's own action, so the new text stays on it; actions the page does not
    // provide are skipped.
    auto add = [&](QWebEnginePage::WebAction action, const QString& label) {
        QAction* a = pageAction(action);
        if (!a) return;
        a->setText(label);
        menu.addAction(a);
    };
    if (request->isContentEditable()) {
        add(QWebEnginePage::Undo, QStringLiteral("元に戻す"));
        add(QWebEnginePage::Redo, QStringLiteral("やり直す"));
        menu.addSeparator();
        add(QWebEnginePage::Cut, QStringLiteral("切り取り"));
        add(QWebEnginePage::Copy, QStringLiteral("コピー"));
        add(QWebEnginePage::Paste, QStringLiteral("貼り付け"));
        menu.addSeparator();
        add(QWebEnginePage::SelectAll, QStringLiteral("すべて選択"));
    } else if (!request->selectedText().isEmpty()) {
        add(QWebEnginePage::Copy, QStringLiteral("コピー"));
    }
    // Outside editable content and with no selection the menu is empty and nothing opens.
    if (!menu.isEmpty()) menu.exec(e->globalPos());
}

}  // namespace tamsorel::shell
