/*
 * Carries the page's calls to the command thread, the dialogs, the desktop services and the host,
 * and answers each one later with the replied signal on the GUI thread. Answers come from closures
 * that can run on any thread and after the bridge is gone. They share a Gate with the bridge, so
 * once shutdown clears it, pending answers are dropped. Every call is checked against the page's
 * current address first, and test calls also need the dialogs' test hooks.
 */
#include "bridge.h"

#include "app/host.h"
#include "app/runtime.h"
#include "dialogs.h"
#include "schemes.h"

#include <nlohmann/json.hpp>

#include <QDesktopServices>
#include <QMetaObject>
#include <QPoint>
#include <QUrl>
#include <QWebEnginePage>

#include <mutex>

namespace tamsorel::shell {
using nlohmann::ordered_json;

// The mutex guards the bridge pointer, which shutdown sets to null; every answer closure holds
// this through a shared pointer, so the Gate outlives the bridge.
struct Bridge::Gate {
    std::mutex mutex;
    Bridge* bridge = nullptr;
};

namespace {

// Encodes the text as a compact JSON string; invalid UTF-8 is replaced instead of throwing, and
// non-ASCII characters are kept as they are.
std::string plain_text_json(const std::string& text) {
    return ordered_json(text).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

Bridge::Bridge(CommandThread& commands, Runtime& runtime, Host& host, Dialogs& dialogs, QObject* parent)
    : QObject(parent),
      commands_(commands),
      runtime_(runtime),
      host_(host),
      dialogs_(dialogs),
      gate_(std::make_shared<Gate>()) {
    gate_->bridge = this;
}

std::function<void(Reply)> Bridge::reply_for(int id) {
    // Captures the shared Gate rather than this, so the closure stays valid on any thread after
    // the bridge is destroyed.
    return [gate = gate_, id](Reply reply) {
        std::lock_guard lock(gate->mutex);
        // Checked under the lock so that shutdown cannot complete between this check and the
        // posting below.
        if (!gate->bridge) return;
        QMetaObject::invokeMethod(
            gate->bridge,
            [gate, id, ok = reply.ok, packed = reply.packed, json = QString::fromStdString(reply.json)] {
                Bridge* bridge = nullptr;
                {
                    // Checked again because shutdown may run between posting and running on the
                    // GUI thread.
                    std::lock_guard inner(gate->mutex);
                    bridge = gate->bridge;
                }
                if (bridge) Q_EMIT bridge->replied(id, ok, json, packed);
            },
            Qt::QueuedConnection);
    };
}

std::function<void(bool, std::string)> Bridge::answer_for(int id) {
    return [reply = reply_for(id)](bool ok, std::string json) { reply(Reply{ok, std::move(json)}); };
}

void Bridge::shutdown() {
    std::lock_guard lock(gate_->mutex);
    gate_->bridge = nullptr;
}

// The QPointer becomes null once the page is destroyed, and every call is then refused.
bool Bridge::from_app_page() const { return page_ && is_app_url(page_->url()); }

void Bridge::invoke(int id, const QString& name, const QString& argsJson, bool isBytes) {
    // A refused call gets no answer at all, so its id stays pending on the page's side.
    if (!from_app_page()) return;
    CommandRequest request;
    request.name = name.toStdString();
    request.payload.json_text = isBytes ? std::string() : argsJson.toStdString();
    request.payload.is_bytes = isBytes;
    request.payload.packed_reply = true;
    request.reply = reply_for(id);
    commands_.post(std::move(request));
}

void Bridge::dialogOpen(int id, const QString& optionsJson) {
    if (!from_app_page()) return;
    dialogs_.open(optionsJson.toStdString(), answer_for(id));
}

void Bridge::dialogSave(int id, const QString& optionsJson) {
    if (!from_app_page()) return;
    dialogs_.save(optionsJson.toStdString(), answer_for(id));
}

void Bridge::dialogMessage(int id, const QString& kind, const QString& text, const QString& optionsJson) {
    if (!from_app_page()) return;
    dialogs_.message(kind.toStdString(), text, optionsJson.toStdString(), answer_for(id));
}

void Bridge::openUrl(int id, const QString& url) {
    if (!from_app_page()) return;
    auto answer = answer_for(id);
    const QUrl parsed(url, QUrl::StrictMode);
    if (!is_openable_url(parsed)) {
        answer(false, plain_text_json("この URL は開けません: " + url.toStdString()));
        return;
    }
    // The desktop services start the handler detached, so this never waits for it.
    if (QDesktopServices::openUrl(parsed))
        answer(true, "null");
    else
        answer(false, plain_text_json("URL を開けませんでした: " + url.toStdString()));
}

void Bridge::revealItemInDir(int id, const QString& path) {
    if (!from_app_page()) return;
    auto answer = answer_for(id);
    // Revealing runs on the runtime, off the GUI thread; answer is the gate-checked closure, so it
    // may be called from there.
    runtime_.spawn([this, answer, p = std::filesystem::path(path.toStdString())] {
        Status status = host_.reveal_path(p);
        if (status.ok())
            answer(true, "null");
        else
            answer(false, plain_text_json("表示できません: " + status.error().text()));
    });
}

void Bridge::closeReady(int token) {
    if (!from_app_page()) return;
    if (hooks_.close_ready) hooks_.close_ready(token);
}

void Bridge::closeRefused(int token) {
    if (!from_app_page()) return;
    if (hooks_.close_refused) hooks_.close_refused(token);
}

void Bridge::ready() {
    // The page's own signal of connection; page_load_started clears it again for each new load.
    if (from_app_page()) page_connected_ = true;
}

// Returns true when the call must stop. Only the program's own page gets an error answer; other
// pages get none.
bool Bridge::refuse_unless_test(int id) {
    if (from_app_page() && dialogs_.test_hooks()) return false;
    if (from_app_page()) answer_for(id)(false, plain_text_json("テスト用の呼び出しは無効です"));
    return true;
}

void Bridge::testQueueDialogAnswers(int id, const QString& answersJson) {
    if (refuse_unless_test(id)) return;
    // Parsing without exceptions yields a discarded value for invalid JSON instead of throwing.
    dialogs_.queue_answers(ordered_json::parse(answersJson.toStdString(), nullptr, false));
    answer_for(id)(true, "null");
}

void Bridge::testDialogLog(int id) {
    if (refuse_unless_test(id)) return;
    answer_for(id)(true, dialogs_.log().dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

void Bridge::testSimulateDrag(int id, const QString& pathsJson, int x, int y, bool drop) {
    if (refuse_unless_test(id)) return;
    QStringList paths;
    const ordered_json list = ordered_json::parse(pathsJson.toStdString(), nullptr, false);
    // Anything but an array of strings is skipped, so bad input simulates a drag with fewer or no
    // paths.
    if (list.is_array())
        for (const auto& p : list)
            if (p.is_string()) paths << QString::fromStdString(p.get<std::string>());
    if (hooks_.simulate_drag) hooks_.simulate_drag(paths, QPoint(x, y), drop);
    answer_for(id)(true, "null");
}

void Bridge::testCloseWindow(int id) {
    if (refuse_unless_test(id)) return;
    answer_for(id)(true, "null");
    // The answer is queued before the close, so both run on the GUI thread in that order and the
    // page receives its answer before the window closes.
    if (hooks_.close_window) QMetaObject::invokeMethod(this, [this] { hooks_.close_window(); }, Qt::QueuedConnection);
}

}  // namespace tamsorel::shell
