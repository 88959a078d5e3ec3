#pragma once
// Serves the built interface from the program's resources on the app scheme.

#include <QWebEngineUrlSchemeHandler>

namespace tamsorel::shell {

class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace tamsorel::shell
