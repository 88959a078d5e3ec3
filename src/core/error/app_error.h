#pragma once
// The one error type of every command and of the layers beneath them.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <system_error>

namespace tamsorel {

// ChangedOutside: a file another program changed since the caller last read it; the caller
// decides which version stays.
enum class ErrorKind { Io, Db, Json, InvalidInput, NoLibraryOpen, Library, ChangedOutside };

class AppError {
public:
    // `text` is what goes into the message's placeholder (Io, Db, Json) or the whole message
    // (InvalidInput, Library, ChangedOutside). NoLibraryOpen carries nothing.
    AppError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    static AppError io(std::string text) { return {ErrorKind::Io, std::move(text)}; }
    // An operating-system error: its C-locale description, then " (os error N)".
    static AppError io_errno(int err);
    static AppError io(const std::error_code& ec);
    static AppError db(std::string text) { return {ErrorKind::Db, std::move(text)}; }
    static AppError json(std::string text) { return {ErrorKind::Json, std::move(text)}; }
    static AppError invalid_input(std::string message) { return {ErrorKind::InvalidInput, std::move(message)}; }
    static AppError no_library_open() { return {ErrorKind::NoLibraryOpen, {}}; }
    static AppError library(std::string message) { return {ErrorKind::Library, std::move(message)}; }
    static AppError changed_outside(std::string message) { return {ErrorKind::ChangedOutside, std::move(message)}; }

    ErrorKind kind() const { return kind_; }
    // The carried text (placeholder content or the message itself).
    const std::string& text() const { return text_; }
    // "io", "db", "json", "invalid_input", "no_library_open", "library" or "changed_outside".
    std::string_view code() const;
    // The Japanese user message.
    std::string message() const;

    bool operator==(const AppError&) const = default;

private:
    ErrorKind kind_;
    std::string text_;
};

// The user message of an error (used for replies, log lines and skipped-import reasons).
std::string app_error_message(const AppError& e);

// {"code": ..., "message": ...}, "code" first.
nlohmann::ordered_json serialize_app_error(const AppError& e);

// The operating system's description of an errno value in the C locale, then " (os error N)".
std::string os_error_text(int err);

}  // namespace tamsorel
