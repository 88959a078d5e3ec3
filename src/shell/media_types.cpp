/*
 * Maps a path's extension, case-insensitively, to a media type from one fixed table. The interface
 * scheme gets the table's type as is, with application/octet-stream for unknown extensions. The
 * asset scheme keeps image, video, audio, font and PDF types, serves text and JSON types as UTF-8
 * plain text, and sends everything else as bytes.
 */
#include "media_types.h"

#include <QHash>

namespace tamsorel::shell {
namespace {

// Empty when the last name has no dot or starts with one. "/a.b/file" (dot before the slash) and
// "/x/.hidden" (dot right after it) give none, while "Style.CSS" gives "css".
QString extension_of(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= slash + 1) return {};
    return path.mid(dot + 1).toLower();
}

const QHash<QString, QByteArray>& media_by_extension() {
    // Built once, on first use; initialising a function-local static is thread-safe.
    static const QHash<QString, QByteArray> table{
        {"html", "text/html"},          {"js", "text/javascript"},      {"mjs", "text/javascript"},
        {"css", "text/css"},            {"json", "application/json"},   {"map", "application/json"},
        {"txt", "text/plain"},          {"md", "text/markdown"},        {"svg", "image/svg+xml"},
        {"png", "image/png"},           {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},           {"webp", "image/webp"},         {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},        {"avif", "image/avif"},         {"tif", "image/tiff"},
        {"tiff", "image/tiff"},         {"woff", "font/woff"},          {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},            {"otf", "font/otf"},            {"wasm", "application/wasm"},
        {"pdf", "application/pdf"},     {"mp4", "video/mp4"},           {"m4v", "video/mp4"},
        {"webm", "video/webm"},         {"mov", "video/quicktime"},     {"ogv", "video/ogg"},
        {"mp3", "audio/mpeg"},          {"m4a", "audio/mp4"},           {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},           {"oga", "audio/ogg"},           {"flac", "audio/flac"},
        {"opus", "audio/ogg"},
    };
    return table;
}

}  // namespace

QByteArray app_media_type(const QString& path) {
    return media_by_extension().value(extension_of(path), "application/octet-stream");
}

QByteArray asset_media_type(const QString& path) {
    const QString ext = extension_of(path);
    const QByteArray type = media_by_extension().value(ext, "application/octet-stream");
    if (type.startsWith("image/") || type.startsWith("video/") || type.startsWith("audio/") ||
        type.startsWith("font/") || type == "application/pdf")
        return type;
    // So an .html or .js file of the library is labelled text/plain rather than text/html or
    // text/javascript.
    if (type.startsWith("text/") || type == "application/json") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace tamsorel::shell
