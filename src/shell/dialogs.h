#pragma once
// The page's file and message dialogs, shown without blocking and answered through a callback.
// Tests may answer them from a queue instead (only when the shell was started with its test
// hooks); with an empty queue the real dialog is shown. Once the program is closing, no dialog
// waits for anyone: the open ones and every later one are answered as Escape answers them.

#include "asset_scope.h"

#include <nlohmann/json.hpp>

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace tamsorel::shell {

class Dialogs final : public QObject {
public:
    // ok: the JSON text of the answer; !ok: the JSON text of a plain-string rejection.
    using Answer = std::function<void(bool ok, std::string json)>;

    Dialogs(AssetScope& scope, bool test_hooks, QObject* parent);

    void set_parent_window(QWidget* window) { window_ = window; }

    // options: {title, directory, multiple, filters: [{name, extensions}], defaultPath}
    void open(const std::string& options_json, Answer answer);
    // options: {title, defaultPath, filters}
    void save(const std::string& options_json, Answer answer);
    // kind: "message" (one button), "ask" (Yes/No) or "confirm" (OK/Cancel);
    // options: {title, kind: info|warning|error, okLabel, cancelLabel, defaultCancel (Enter answers
    // the cancel button; ask and confirm)}. kind "choose": a question
    // with buttons of its own, answered with the chosen button's index (see choose).
    void message(const std::string& kind, const QString& text, const std::string& options_json, Answer answer);

    // The program is closing: every open dialog is answered now, and every later one at once, as
    // Escape answers it (open and save: null; ask and confirm: false; choose: its escapeIndex).
    void close_all();
    // The close was refused and the window stays: dialogs are shown again.
    void stay_open() { closing_ = false; }

    // Test hooks; refused unless enabled.
    bool test_hooks() const { return test_hooks_; }
    void queue_answers(const nlohmann::ordered_json& answers);
    nlohmann::ordered_json log() const { return log_; }

private:
    // options: {title, kind, buttons: [labels], defaultIndex (0), escapeIndex (the last)}; the
    // answer is the index of the button chosen; Escape or closing the box gives escapeIndex.
    void choose(const QString& text, const std::string& options_json, Answer answer);
    bool take_queued(const char* kind, const nlohmann::ordered_json& options, const QString& text,
                     nlohmann::ordered_json& answer);
    void admit_chosen(const QStringList& paths, bool is_save);
    // Shows `dialog` (deleted when closed) as one close_all ends.
    void show(QDialog* dialog);

    AssetScope& scope_;
    bool test_hooks_;
    QPointer<QWidget> window_;
    std::vector<QPointer<QDialog>> shown_;
    bool closing_ = false;
    std::deque<nlohmann::ordered_json> queue_;
    nlohmann::ordered_json log_ = nlohmann::ordered_json::array();
};

}  // namespace tamsorel::shell
