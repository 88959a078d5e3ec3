/*
 * Queues work onto the GUI thread through a queued invocation on the context object, with one
 * mutex guarding the stopped flag that both post and the queued wrapper check.
 */
#include "gui_dispatch.h"

#include <QMetaObject>

namespace tamsorel::shell {

void GuiDispatch::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    QMetaObject::invokeMethod(
        context_,
        [this, fn = std::move(fn)] {
            if (!stopped()) fn();
        },
        Qt::QueuedConnection);
}

void GuiDispatch::shutdown() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    done_.notify_all();
}

bool GuiDispatch::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

}  // namespace tamsorel::shell
