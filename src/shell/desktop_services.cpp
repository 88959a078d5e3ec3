/*
 * Checks that a path exists, opens a file or folder with the desktop's default program, and shows
 * a file in the file manager. reveal_in_file_manager first tries the freedesktop FileManager1
 * ShowItems call on the session bus, which selects the file itself. When that service is absent or
 * does not reply, it opens the parent folder instead, handing the call to the GUI thread through
 * GuiDispatch because open_with_default_program must run there.
 */
#include "desktop_services.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

#include <cerrno>
#include <sys/stat.h>

namespace tamsorel::shell {

Status check_exists(const std::filesystem::path& path) {
    // A NUL inside the path would cut short the C string that stat receives, so a shorter,
    // different path would be checked; it is refused before that.
    if (path.native().find('\0') != std::string::npos)
        return AppError::io("file name contained an unexpected NUL byte");
    struct stat st {};
    // Only existence matters: the stat result is not read, and errno supplies the system's text
    // for the error.
    if (::stat(path.c_str(), &st) != 0) return AppError::io_errno(errno);
    return {};
}

bool open_with_default_program(const std::string& local_path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(local_path)));
}

namespace {

// True when a file manager accepted the request.
bool show_items_over_dbus(const std::filesystem::path& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnectionInterface* names = bus.interface();
    if (!names) return false;
    const auto activatable = names->activatableServiceNames();
    // The service counts as present when it is running now or the bus can start it on demand; a
    // failed query of either list counts as no.
    const auto registered = names->isServiceRegistered(service);
    if (!(registered.isValid() && registered.value()) &&
        !(activatable.isValid() && activatable.value().contains(service)))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       service, QStringLiteral("ShowItems"));
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded);
    // ShowItems takes a list of URIs and a startup id, passed here as an empty string.
    call << QStringList{uri} << QString();
    // Blocks for at most 5000 ms; an error reply or a timeout gives false and so leads to the
    // folder fallback.
    const QDBusMessage answer = bus.call(call, QDBus::Block, 5000);
    return answer.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

Status reveal_in_file_manager(GuiDispatch& gui, const std::filesystem::path& path) {
    const std::filesystem::path absolute = std::filesystem::absolute(path);
    if (show_items_over_dbus(absolute)) return {};
    const std::string folder = absolute.parent_path().string();
    // After the dispatcher has shut down, the fallback false makes this report failure.
    const bool opened = gui.call<bool>([folder] { return open_with_default_program(folder); }, false);
    if (!opened) return AppError::library("ファイルマネージャーを起動できませんでした");
    return {};
}

}  // namespace tamsorel::shell
