#pragma once
// Media types by file extension, for the two schemes the window loads from.

#include <QByteArray>
#include <QString>

namespace tamsorel::shell {

// The interface's own files (page, script, stylesheet, fonts, images).
QByteArray app_media_type(const QString& path);

// Files of the user's library. Anything that could become an active document (HTML, XML) is
// served as plain text or bytes, never as a document type.
QByteArray asset_media_type(const QString& path);

}  // namespace tamsorel::shell
