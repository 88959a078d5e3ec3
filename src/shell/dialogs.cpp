/*
 * Implements the page's non-blocking file and message dialogs. Each request parses its JSON
 * options leniently and then takes one of three paths. While closing_ is set it is answered at
 * once with the Escape answer. With test hooks on and answers queued, it is answered from the
 * queue. Otherwise a Qt dialog is opened modal to the window, deleted when closed, and its
 * finished signal calls the Answer. Paths chosen from a real dialog or the queue are admitted to
 * the AssetScope before the answer goes out, so the page may use them as soon as it hears. shown_
 * tracks live dialogs so close_all can reject them.
 */
#include "dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace tamsorel::shell {
using nlohmann::ordered_json;

namespace {

ordered_json parse_options(const std::string& text) {
    // Parsing without exceptions yields a discarded value on malformed text; that value and any
    // non-object (an array, a number) become an empty object, so every option falls back to its
    // default.
    ordered_json options = ordered_json::parse(text, nullptr, false);
    return options.is_object() ? options : ordered_json::object();
}

QString text_option(const ordered_json& options, const char* key, const QString& fallback = {}) {
    auto it = options.find(key);
    if (it == options.end() || !it->is_string()) return fallback;
    return QString::fromStdString(it->get<std::string>());
}

bool bool_option(const ordered_json& options, const char* key) {
    auto it = options.find(key);
    // Only a real JSON true counts: the string "true" or the number 1 gives false.
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// [{name, extensions: ["png", "jpg"]}] -> ["name (*.png *.jpg)"]
QStringList name_filters(const ordered_json& options) {
    QStringList filters;
    auto it = options.find("filters");
    if (it == options.end() || !it->is_array()) return filters;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        QStringList patterns;
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
            for (const auto& e : *ext) {
                if (!e.is_string()) continue;
                const QString x = QString::fromStdString(e.get<std::string>());
                // For example, extensions ["png", "*"] give "*.png *"; a lone "*" stays as it is
                // rather than becoming "*.*".
                patterns << (x == u"*" ? QStringLiteral("*") : QStringLiteral("*.") + x);
            }
        }
        // A filter with no usable extensions matches every file instead of none, e.g. {name:
        // "All"} gives "All (*)".
        if (patterns.isEmpty()) patterns << QStringLiteral("*");
        filters << QStringLiteral("%1 (%2)").arg(text_option(f, "name"), patterns.join(u' '));
    }
    return filters;
}

// Starts the dialog at the default path: a folder, a file in a folder, or a bare file name.
void apply_default_path(QFileDialog* dialog, const QString& default_path) {
    // Home is set first, so an empty or relative default still opens in a known folder.
    dialog->setDirectory(QDir::homePath());
    if (default_path.isEmpty()) return;
    const QFileInfo info(default_path);
    // An absolute path that is not an existing folder, such as /tmp/new/out.png, is taken as a
    // file: the dialog opens in /tmp/new with out.png selected.
    if (info.isAbsolute() && info.isDir()) {
        dialog->setDirectory(default_path);
    } else if (info.isAbsolute()) {
        dialog->setDirectory(info.absolutePath());
        dialog->selectFile(info.fileName());
    } else {
        // A relative value only suggests a name, inside the home folder set above.
        dialog->selectFile(default_path);
    }
}

std::string to_json_text(const ordered_json& value) {
    // Compact output; invalid UTF-8 in a path is replaced rather than making dump throw.
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json paths_answer(const QStringList& paths, bool multiple) {
    // No selection answers null in both modes; in single mode one path is a bare string, otherwise
    // the answer is an array of strings.
    if (paths.isEmpty()) return nullptr;
    if (!multiple) return paths.front().toStdString();
    ordered_json list = ordered_json::array();
    for (const auto& p : paths) list.push_back(p.toStdString());
    return list;
}

QStringList paths_of(const ordered_json& answer) {
    QStringList paths;
    // A queued test answer may be one string or an array; other types, and non-string array items,
    // add nothing.
    if (answer.is_string()) paths << QString::fromStdString(answer.get<std::string>());
    if (answer.is_array())
        for (const auto& p : answer)
            if (p.is_string()) paths << QString::fromStdString(p.get<std::string>());
    return paths;
}

}  // namespace

Dialogs::Dialogs(AssetScope& scope, bool test_hooks, QObject* parent)
    : QObject(parent), scope_(scope), test_hooks_(test_hooks) {}

void Dialogs::queue_answers(const ordered_json& answers) {
    if (!answers.is_array()) return;
    for (const auto& a : answers) queue_.push_back(a);
}

bool Dialogs::take_queued(const char* kind, const ordered_json& options, const QString& text, ordered_json& answer) {
    // Without test hooks nothing is ever taken from the queue, so answers queued anyway are
    // ignored.
    if (!test_hooks_ || queue_.empty()) return false;
    answer = queue_.front();
    queue_.pop_front();
    // Each consumed answer logs the kind and options, plus the text for message kinds; open and
    // save pass a null QString, so their entries have no text key.
    ordered_json entry = {{"kind", kind}, {"options", options}};
    if (!text.isNull()) entry["text"] = text.toStdString();
    log_.push_back(std::move(entry));
    return true;
}

void Dialogs::admit_chosen(const QStringList& paths, bool is_save) {
    for (const auto& p : paths) {
        const std::filesystem::path path = p.toStdString();
        // A folder picked in an open dialog goes through allow_directory with false, while a
        // dropped folder gets true; a save path is always admitted as a file, since it may not
        // exist yet.
        if (!is_save && QFileInfo(p).isDir())
            scope_.allow_directory(path, false);
        else
            scope_.allow_file(path);
    }
}

void Dialogs::show(QDialog* dialog) {
    // Dropping pointers to dialogs already deleted on close keeps shown_ from growing with every
    // dialog shown.
    std::erase_if(shown_, [](const QPointer<QDialog>& d) { return d.isNull(); });
    shown_.emplace_back(dialog);
    // open() returns at once; the answer arrives later through the finished connection.
    dialog->open();
}

void Dialogs::close_all() {
    // Set before the rejections, so any request that arrives while the handlers run, or later, is
    // answered at once instead of opening a dialog.
    closing_ = true;
    // reject() answers through each dialog's own `finished` handler: nothing was chosen.
    for (const QPointer<QDialog>& dialog : std::vector<QPointer<QDialog>>(shown_))
        if (dialog) dialog->reject();
    // The loop above walks a copy, so it stays valid even if a finished handler changes shown_.
    shown_.clear();
}

void Dialogs::open(const std::string& options_json, Answer answer) {
    if (closing_) {
        // While closing, open answers null as a cancelled dialog would, without reading its
        // options.
        answer(true, "null");
        return;
    }
    const ordered_json options = parse_options(options_json);
    const bool multiple = bool_option(options, "multiple");
    const bool directory = bool_option(options, "directory");

    ordered_json queued;
    // A queued answer stands in for the user's choice and is admitted to the scope in the same
    // way.
    if (take_queued("open", options, QString(), queued)) {
        const QStringList paths = paths_of(queued);
        admit_chosen(paths, false);
        answer(true, to_json_text(paths.isEmpty() ? ordered_json(nullptr) : paths_answer(paths, multiple)));
        return;
    }

    auto* dialog = new QFileDialog(window_, text_option(options, "title"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (directory) {
        dialog->setFileMode(QFileDialog::Directory);
        // ShowDirsOnly hides files so only folders can be picked; name filters are not set in this
        // mode.
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (const QStringList filters = name_filters(options); !filters.isEmpty()) dialog->setNameFilters(filters);
    }
    apply_default_path(dialog, text_option(options, "defaultPath"));
    connect(dialog, &QFileDialog::finished, this, [this, dialog, multiple, answer](int result) {
        // Cancel, Escape or a window-manager close gives an empty list, which answers null.
        const QStringList paths = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        admit_chosen(paths, false);
        answer(true, to_json_text(paths_answer(paths, multiple)));
    });
    show(dialog);
}

void Dialogs::save(const std::string& options_json, Answer answer) {
    if (closing_) {
        answer(true, "null");
        return;
    }
    const ordered_json options = parse_options(options_json);

    ordered_json queued;
    if (take_queued("save", options, QString(), queued)) {
        const QStringList paths = paths_of(queued);
        // Save takes at most one path: a queued ["/a", "/b"] answers "/a".
        admit_chosen(paths.mid(0, 1), true);
        answer(true, to_json_text(paths_answer(paths.mid(0, 1), false)));
        return;
    }

    auto* dialog = new QFileDialog(window_, text_option(options, "title"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user name a file that does not exist yet.
    dialog->setFileMode(QFileDialog::AnyFile);
    if (const QStringList filters = name_filters(options); !filters.isEmpty()) dialog->setNameFilters(filters);
    apply_default_path(dialog, text_option(options, "defaultPath"));
    connect(dialog, &QFileDialog::finished, this, [this, dialog, answer](int result) {
        const QStringList paths = result == QDialog::Accepted ? dialog->selectedFiles().mid(0, 1) : QStringList();
        admit_chosen(paths, true);
        answer(true, to_json_text(paths_answer(paths, false)));
    });
    show(dialog);
}

namespace {

// The labels of a question with buttons of its own ({buttons: [...]}), empty labels left out.
QStringList button_labels(const ordered_json& options) {
    QStringList labels;
    auto it = options.find("buttons");
    if (it == options.end() || !it->is_array()) return labels;
    for (const auto& b : *it)
        if (b.is_string() && !b.get<std::string>().empty()) labels << QString::fromStdString(b.get<std::string>());
    return labels;
}

// A button index named by an option, or `fallback` when it is missing or out of range.
int index_option(const ordered_json& options, const char* key, int count, int fallback) {
    auto it = options.find(key);
    if (it == options.end() || !it->is_number_integer()) return fallback;
    const auto i = it->get<long long>();
    // With three buttons, escapeIndex 5 or -1 falls back, and so does 1.0, which is not a JSON
    // integer.
    return i >= 0 && i < count ? static_cast<int>(i) : fallback;
}

// A queued answer to a question with buttons: the button's index or its label; anything else is
// the Escape answer.
int queued_choice(const ordered_json& queued, const QStringList& labels, int escape) {
    if (queued.is_number_integer()) {
        const auto i = queued.get<long long>();
        // An out-of-range integer falls through to the label check, which fails for a number, so
        // it gives the Escape answer.
        if (i >= 0 && i < labels.size()) return static_cast<int>(i);
    }
    if (queued.is_string()) {
        // Matched by exact label; with duplicate labels the first one wins.
        const int i = static_cast<int>(labels.indexOf(QString::fromStdString(queued.get<std::string>())));
        if (i >= 0) return i;
    }
    return escape;
}

}  // namespace

void Dialogs::choose(const QString& text, const std::string& options_json, Answer answer) {
    const ordered_json options = parse_options(options_json);
    const QStringList labels = button_labels(options);
    if (labels.isEmpty()) {
        // Refused with ok false, since a box with no buttons could not be answered.
        answer(false, to_json_text("ボタンのない質問は表示できません"));
        return;
    }
    const int count = static_cast<int>(labels.size());
    // By default Escape picks the last button and Enter the first: buttons [Save, Discard, Cancel]
    // give escape 2 and default 0.
    const int escape = index_option(options, "escapeIndex", count, count - 1);
    const int preferred = index_option(options, "defaultIndex", count, 0);
    // Checked only after escape is known because the closing answer needs it; the no-button
    // refusal still comes first.
    if (closing_) {
        answer(true, std::to_string(escape));
        return;
    }

    ordered_json queued;
    if (take_queued("choose", options, text, queued)) {
        answer(true, std::to_string(queued_choice(queued, labels, escape)));
        return;
    }

    const QString level = text_option(options, "kind", QStringLiteral("info"));
    // Unlike message, every other level, info included, shows the question icon.
    const QMessageBox::Icon icon = level == u"warning" ? QMessageBox::Warning
                                   : level == u"error" ? QMessageBox::Critical
                                                       : QMessageBox::Question;
    auto* box = new QMessageBox(icon, text_option(options, "title", QStringLiteral("Tamsorel")), text,
                                QMessageBox::NoButton, window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    std::vector<QPushButton*> buttons;
    // ActionRole keeps the buttons in the order given on every platform style.
    for (const QString& label : labels) buttons.push_back(box->addButton(label, QMessageBox::ActionRole));
    // Both indices are in range: index_option only returns values below count, and labels is not
    // empty here.
    box->setDefaultButton(buttons[static_cast<std::size_t>(preferred)]);
    box->setEscapeButton(buttons[static_cast<std::size_t>(escape)]);
    connect(box, &QMessageBox::finished, this, [box, buttons, escape, answer](int) {
        int chosen = escape;  // closed by the window manager: the Escape answer
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (box->clickedButton() == buttons[i]) chosen = static_cast<int>(i);
        answer(true, std::to_string(chosen));
    });
    show(box);
}

void Dialogs::message(const std::string& kind, const QString& text, const std::string& options_json, Answer answer) {
    // choose keeps its own closing and queue handling, so it is handed the request before any
    // check here.
    if (kind == "choose") {
        choose(text, options_json, std::move(answer));
        return;
    }
    if (kind != "message" && kind != "ask" && kind != "confirm") {
        // Unknown kinds are refused, with the kind named in the rejection text, rather than shown.
        answer(false, to_json_text("未知のダイアログです: " + kind));
        return;
    }
    const ordered_json options = parse_options(options_json);
    const bool question = kind != "message";
    if (closing_) {
        // Closing answers a question false, as its cancel button would, and a message null.
        answer(true, question ? "false" : "null");
        return;
    }

    ordered_json queued;
    if (take_queued(kind.c_str(), options, text, queued)) {
        if (question)
            answer(true, queued.is_boolean() && queued.get<bool>() ? "true" : "false");
        else
            answer(true, "null");
        return;
    }

    const QString level = text_option(options, "kind", QStringLiteral("info"));
    const QMessageBox::Icon icon = level == u"warning" ? QMessageBox::Warning
                                   : level == u"error" ? QMessageBox::Critical
                                   : question          ? QMessageBox::Question
                                                       : QMessageBox::Information;
    auto* box = new QMessageBox(icon, text_option(options, "title", QStringLiteral("Tamsorel")), text,
                                QMessageBox::NoButton, window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* accept = nullptr;
    QPushButton* cancel = nullptr;
    if (kind == "ask") {
        accept = box->addButton(text_option(options, "okLabel", QStringLiteral("はい")), QMessageBox::YesRole);
        cancel = box->addButton(text_option(options, "cancelLabel", QStringLiteral("いいえ")), QMessageBox::NoRole);
    } else if (kind == "confirm") {
        accept = box->addButton(text_option(options, "okLabel", QStringLiteral("OK")), QMessageBox::AcceptRole);
        cancel = box->addButton(text_option(options, "cancelLabel", QStringLiteral("キャンセル")),
                                QMessageBox::RejectRole);
    } else {
        accept = box->addButton(text_option(options, "okLabel", QStringLiteral("OK")), QMessageBox::AcceptRole);
    }
    // A one-button message uses that button for Escape, so Escape still closes it.
    box->setEscapeButton(cancel ? cancel : accept);
    // A question whose Yes cannot be undone answers No to Enter: one key press never deletes.
    box->setDefaultButton(cancel && bool_option(options, "defaultCancel") ? cancel : accept);
    connect(box, &QMessageBox::finished, this, [box, accept, question, answer](int) {
        // A close from the window manager clicks no button, so a question then answers false.
        const bool yes = box->clickedButton() == accept;
        answer(true, question ? (yes ? "true" : "false") : "null");
    });
    show(box);
}

}  // namespace tamsorel::shell
