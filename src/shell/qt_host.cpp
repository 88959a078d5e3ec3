/*
 * Implements Host on Qt. emit serialises the payload on the calling thread and posts its delivery
 * to the GUI thread. Opening, revealing and reading the clipboard go through the dispatcher's call
 * and return its result, and asset directories are admitted through the shared AssetScope.
 */
#include "qt_host.h"

#include "app/logging.h"
#include "desktop_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <cstring>

namespace tamsorel::shell {

QtHost::QtHost(GuiDispatch& gui, AssetScope& scope, EventSink sink)
    : gui_(gui), scope_(scope), sink_(std::move(sink)) {}

void QtHost::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    std::string name(event);
    std::string json;
    try {
        // Invalid UTF-8 is replaced rather than thrown; any other exception drops the event.
        json = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        return;  // an event that cannot be written is dropped, like any failed emit
    }
    // Name and text are moved into the task, so it owns its data once emit returns.
    gui_.post([this, name = std::move(name), json = std::move(json)] { sink_(name, json); });
}

Status QtHost::allow_asset_directory(const std::filesystem::path& dir) {
    if (!scope_.allow_directory(dir, true))
        return AppError::library("アセットの範囲に追加できません: " + dir.string());
    return {};
}

Status QtHost::open_path(const std::filesystem::path& path) {
    TAM_TRY(check_exists(path));
    const std::string target = path.string();
    // The path is copied into the task because the task runs on the GUI thread.
    const bool started = gui_.call<bool>([target] { return open_with_default_program(target); }, false);
    if (!started) return AppError::library("既定のプログラムを起動できませんでした");
    return {};
}

Status QtHost::reveal_path(const std::filesystem::path& path) {
    TAM_TRY(check_exists(path));
    return reveal_in_file_manager(gui_, path);
}

std::optional<ClipboardImage> QtHost::read_clipboard_image() {
    return gui_.call<std::optional<ClipboardImage>>(
        []() -> std::optional<ClipboardImage> {
            const QImage image = QGuiApplication::clipboard()->image();
            // An empty or zero-sized clipboard image gives no result.
            if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
            const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
            ClipboardImage out;
            out.width = uint32_t(rgba.width());
            out.height = uint32_t(rgba.height());
            // Rows are copied one at a time so the output is packed at exactly width*4 bytes per
            // row, whatever padding the QImage rows carry. A 3x2 image gives 24 bytes.
            const size_t row = size_t(rgba.width()) * 4;
            out.rgba.resize(row * size_t(rgba.height()));
            for (int y = 0; y < rgba.height(); ++y)
                std::memcpy(out.rgba.data() + row * size_t(y), rgba.constScanLine(y), row);
            return out;
        },
        std::nullopt);
}

std::filesystem::path QtHost::config_dir() { return default_config_dir(); }
std::filesystem::path QtHost::log_dir() { return default_log_dir(); }
std::filesystem::path QtHost::state_dir() { return default_state_dir(); }

}  // namespace tamsorel::shell
