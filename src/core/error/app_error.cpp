/*
 * Builds the text of AppError. It turns errno values and std::error_code into Io errors with a
 * locale-independent description, maps each ErrorKind to its wire code and Japanese message, and
 * serializes an error as an ordered JSON object.
 */
#include "error/app_error.h"

#include <clocale>
#include <cstring>
#include <locale.h>

namespace tamsorel {

std::string os_error_text(int err) {
    // strerror_l with the C locale, so messages read the same whatever the user's locale.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // If newlocale failed, every call falls back to "Unknown error" but still appends the number,
    // e.g. "Unknown error (os error 13)".
    const char* desc = c_locale ? strerror_l(err, c_locale) : "Unknown error";
    return std::string(desc) + " (os error " + std::to_string(err) + ")";
}

AppError AppError::io_errno(int err) { return io(os_error_text(err)); }

AppError AppError::io(const std::error_code& ec) {
    // Generic and system categories carry errno values here, so they take the io_errno format. Any
    // other category uses its own message as the Io text.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return io_errno(ec.value());
    }
    // This overload is chosen because ec.message() is a std::string, so the result is still an Io
    // error.
    return io(ec.message());
}

std::string_view AppError::code() const {
    switch (kind_) {
    case ErrorKind::Io: return "io";
    case ErrorKind::Db: return "db";
    case ErrorKind::Json: return "json";
    case ErrorKind::InvalidInput: return "invalid_input";
    case ErrorKind::NoLibraryOpen: return "no_library_open";
    case ErrorKind::Library: return "library";
    case ErrorKind::ChangedOutside: return "changed_outside";
    }
    // Reached only when kind_ holds a value outside the listed enumerators; such a value reports
    // as "library".
    return "library";
}

std::string AppError::message() const {
    switch (kind_) {
    case ErrorKind::Io: return "I/O エラー: " + text_;
    case ErrorKind::Db: return "データベースエラー: " + text_;
    case ErrorKind::Json: return "設定の読み書きに失敗しました: " + text_;
    case ErrorKind::InvalidInput: return text_;
    case ErrorKind::NoLibraryOpen: return "ライブラリが開かれていません";
    case ErrorKind::Library: return text_;
    case ErrorKind::ChangedOutside: return text_;
    }
    // For the same out-of-range kind_, the carried text is used as the whole message.
    return text_;
}

std::string app_error_message(const AppError& e) { return e.message(); }

nlohmann::ordered_json serialize_app_error(const AppError& e) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // The key "code" is inserted first; ordered_json keeps insertion order, so it stays ahead of
    // "message".
    j["code"] = std::string(e.code());
    j["message"] = e.message();
    return j;
}

}  // namespace tamsorel
