#pragma once
// The page of the window: it never leaves the program's own origin and opens no second window.
// Links to the web go to the default program (after the scheme check); alert shows a native
// message box; confirm and prompt are refused.

#include <QWebEnginePage>

namespace tamsorel::shell {

class WebPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
};

}  // namespace tamsorel::shell
