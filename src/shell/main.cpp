// The desktop program: start-up, the window and its event loop, and the orderly shutdown.

#include "app/app_state.h"
#include "app/command_thread.h"
#include "app/host.h"
#include "app/logging.h"
#include "app/runtime.h"
#include "commands/command_table.h"
#include "repository/database.h"
#include "thumbnail/jobs/ordered_render.h"
#include "asset_scope.h"
#include "bridge.h"
#include "close_request_filter.h"
#include "dialogs.h"
#include "generated_context.h"
#include "gui_dispatch.h"
#include "main_window.h"
#include "qt_host.h"
#include "quit_signals.h"
#include "schemes.h"
#include "web_page.h"
#include "web_sandbox.h"
#include "web_setup.h"
#include "web_view.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWebChannel>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace tamsorel;
using namespace tamsorel::shell;

namespace {

bool test_hooks_enabled() {
    const char* v = std::getenv("TAMSOREL_TEST_DIALOGS");
    return v && *v;
}

void load_translations(QApplication& app) {
    // Every text the user sees is Japanese, whatever the system's locale: Qt's own dialog labels too.
    auto* qt = new QTranslator(&app);
    if (qt->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(qt);
}

// The drop admits what was dropped: files themselves, folders with everything below them.
void admit_dropped(AssetScope& scope, const QStringList& paths) {
    for (const auto& p : paths) {
        const std::filesystem::path path = p.toStdString();
        if (QFileInfo(p).isDir())
            scope.allow_directory(path, true);
        else
            scope.allow_file(path);
    }
}

// Closes the open library as library_close does: out of the state under its lock, then released
// (database first, then the lock file).
void release_open_library(AppState& state) {
    std::unique_ptr<Library> library;
    {
        std::lock_guard lock(state.library_mutex);
        library = std::move(state.library);
    }
    library.reset();
}

}  // namespace

int main(int argc, char** argv) {
    if (const Status sqlite = check_sqlite_version(); !sqlite.ok()) {
        std::fprintf(stderr, "Tamsorel cannot start: %s\n", sqlite.error().text().c_str());
        return 1;
    }

    // Before anything of Qt: the web engine reads the sandbox choice when it starts.
    const std::string sandbox_notice = disable_web_sandbox_when_root();
    if (!sandbox_notice.empty()) std::fprintf(stderr, "%s\n", sandbox_notice.c_str());

    register_url_schemes();
    QApplication::setApplicationName(QString::fromUtf8(kProductName.data(), qsizetype(kProductName.size())));
    QApplication::setApplicationVersion(QString::fromUtf8(kProductVersion.data(), qsizetype(kProductVersion.size())));
    QApplication::setDesktopFileName(QString::fromUtf8(kAppIdentifier.data(), qsizetype(kAppIdentifier.size())));
    QApplication qapp(argc, argv);
    load_translations(qapp);

    const GeneratedContext context = build_generated_context_on_own_thread();

    std::string log_error;
    const auto log_file = default_log_dir() / (context.product_name + ".log");
    if (!log::init({true, log_file}, &log_error)) {
        std::fprintf(stderr, "error while running tamsorel application: %s\n", log_error.c_str());
        return 1;
    }
    if (!sandbox_notice.empty()) log::warn(log::kTargetApp, "{}", sandbox_notice);

    AppState state;
    auto runtime = std::make_unique<Runtime>();
    auto thumbnails = std::make_unique<ThumbnailWorkers>();
    AssetScope scope;
    QObject gui_context;
    GuiDispatch gui(&gui_context);
    const bool test_hooks = test_hooks_enabled();

    Bridge* bridge = nullptr;
    QtHost host(gui, scope, [&bridge](const std::string& event, const std::string& payload) {
        if (bridge) bridge->deliver_event(QString::fromStdString(event), QString::fromStdString(payload));
    });
    App app{host, state, *runtime, *thumbnails};
    const Dispatcher dispatcher(command_table());
    auto commands = std::make_unique<CommandThread>(app, dispatcher);

    Dialogs dialogs(scope, test_hooks, &gui_context);
    bridge = new Bridge(*commands, *runtime, host, dialogs, &gui_context);

    auto* profile = create_profile(default_data_dir(), scope, &gui_context);
    auto window = std::make_unique<MainWindow>(context.window, default_config_dir() / kWindowStateFile);
    window->setWindowIcon(QIcon(QStringLiteral(":/shell/icon-32.png")));
    dialogs.set_parent_window(window.get());

    WebView* view = window->view();
    auto* page = new WebPage(profile, view);
    configure_page(page, test_hooks);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("tamsorelBridge"), bridge);
    page->setWebChannel(channel);
    view->setPage(page);
    bridge->set_page(page);
    QObject::connect(page, &QWebEnginePage::loadStarted, bridge, [bridge] { bridge->page_load_started(); });

    view->set_drag_sink([&scope, bridge](const QString& event_json, const QStringList& dropped) {
        admit_dropped(scope, dropped);
        bridge->deliver_drag(event_json);
    });
    MainWindow* main_window = window.get();
    window->set_hooks({
        .activated = [bridge] { bridge->deliver_event(QStringLiteral("window:focus"), QStringLiteral("null")); },
        .ask_page_to_close =
            [bridge, &dialogs](int token, bool may_stay) {
                // The page hears of the close first, then any dialog it has open is answered: it
                // then knows not to ask again, and keeps what it would have asked about.
                const bool connected = bridge->page_connected();
                if (connected) bridge->request_close(token, may_stay);
                dialogs.close_all();
                return connected;
            },
    });
    bridge->set_hooks({
        .close_ready = [main_window](int token) { main_window->page_ready_to_close(token); },
        .close_refused =
            [main_window, &dialogs](int token) {
                if (main_window->page_refused_close(token)) dialogs.stay_open();
            },
        .simulate_drag = [view](const QStringList& paths, QPoint position,
                                bool drop) { view->simulate_file_drag(paths, position, drop); },
        .close_window = [main_window] { main_window->close(); },
    });
    on_quit_signal([main_window] { main_window->close_for_signal(); });
    watch_blocked_close_requests(main_window, [main_window] { main_window->close(); });

    view->setUrl(app_start_url());
    window->restore_and_show();

    const int code = qapp.exec();

    // The window is gone: downloads are cancelled, imports stop after the file under way, the
    // rest of the background work ends at its next step, so the library is released at once.
    state.stopping = true;
    // Nothing reaches the window any more; threads waiting on it are let go.
    gui.shutdown();
    bridge->shutdown();
    commands.reset();        // finishes the commands already queued
    runtime->wait_idle();    // background work (imports, thumbnails) ends
    release_open_library(state);
    runtime.reset();
    thumbnails.reset();  // after the runtime: its runners hand pictures to these threads

    window.reset();  // the page goes with its view, before the profile
    delete profile;
    log::shutdown();
    return code;
}
