#pragma once
// Hands work from any thread to the GUI thread. After shutdown() nothing more runs there and
// every waiting caller gets its fallback, so threads joined at exit never hang on the GUI.

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tamsorel::shell {

class GuiDispatch {
public:
    explicit GuiDispatch(QObject* context) : context_(context) {}

    bool on_gui_thread() const { return QThread::currentThread() == context_->thread(); }

    // Runs `fn` on the GUI thread later; never waits. Dropped after shutdown.
    void post(std::function<void()> fn);

    // Runs `fn` on the GUI thread and waits for its result (directly when already there).
    template <class T>
    T call(std::function<T()> fn, T fallback) {
        if (on_gui_thread()) return fn();
        struct Slot {
            bool done = false;
            std::optional<T> value;
        };
        auto slot = std::make_shared<Slot>();
        post([this, slot, fn = std::move(fn)] {
            T value = fn();
            std::lock_guard lock(mutex_);
            slot->value = std::move(value);
            slot->done = true;
            done_.notify_all();
        });
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return slot->done || stopped_; });
        return slot->done ? std::move(*slot->value) : std::move(fallback);
    }

    void shutdown();
    bool stopped() const;

private:
    QObject* context_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool stopped_ = false;
};

}  // namespace tamsorel::shell
