#pragma once
// The object the page reaches over the web channel: commands, dialogs, the opener and the test
// hooks. Every call carries a call id and is answered with `replied(id, ok, json, packed)`
// (`packed`: a command's value in the packed form of app/packed_json.h); calls from any page but
// the program's own are refused.

#include "app/command_thread.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include <QWebEnginePage>

namespace tamsorel {
class Runtime;
class Host;
}

namespace tamsorel::shell {

class Dialogs;

class Bridge final : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        std::function<void(int token)> close_ready;  // the page finished its close handlers
        std::function<void(int token)> close_refused;  // ... and one of them keeps the window open
        std::function<void(const QStringList& paths, QPoint position, bool drop)> simulate_drag;
        std::function<void()> close_window;
    };

    Bridge(CommandThread& commands, Runtime& runtime, Host& host, Dialogs& dialogs, QObject* parent);

    void set_page(QWebEnginePage* page) { page_ = page; }
    void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // Any thread: answers a call later on the GUI thread. Dropped once shut down.
    std::function<void(Reply)> reply_for(int id);
    std::function<void(bool ok, std::string json)> answer_for(int id);
    void shutdown();

    // Whether the page's side has connected since the last load began.
    bool page_connected() const { return page_connected_; }
    void page_load_started() { page_connected_ = false; }

    // GUI thread: hands a native event or a drag phase to the page.
    void deliver_event(const QString& name, const QString& payload_json) { Q_EMIT eventEmitted(name, payload_json); }
    void deliver_drag(const QString& event_json) { Q_EMIT dragDropped(event_json); }
    void request_close(int token, bool may_stay) { Q_EMIT closeRequested(token, may_stay); }

Q_SIGNALS:
    void replied(int id, bool ok, const QString& json, bool packed);
    void eventEmitted(const QString& name, const QString& payloadJson);
    void dragDropped(const QString& eventJson);
    void closeRequested(int token, bool mayStay);

public Q_SLOTS:
    void invoke(int id, const QString& name, const QString& argsJson, bool isBytes);
    void dialogOpen(int id, const QString& optionsJson);
    void dialogSave(int id, const QString& optionsJson);
    void dialogMessage(int id, const QString& kind, const QString& text, const QString& optionsJson);
    void openUrl(int id, const QString& url);
    void revealItemInDir(int id, const QString& path);
    void closeReady(int token);
    void closeRefused(int token);
    void ready();

    void testQueueDialogAnswers(int id, const QString& answersJson);
    void testDialogLog(int id);
    void testSimulateDrag(int id, const QString& pathsJson, int x, int y, bool drop);
    void testCloseWindow(int id);

private:
    bool from_app_page() const;
    bool refuse_unless_test(int id);

    CommandThread& commands_;
    Runtime& runtime_;
    Host& host_;
    Dialogs& dialogs_;
    QPointer<QWebEnginePage> page_;
    Hooks hooks_;
    bool page_connected_ = false;

    struct Gate;  // shared with pending answers so that late ones are dropped after shutdown
    std::shared_ptr<Gate> gate_;
};

}  // namespace tamsorel::shell
