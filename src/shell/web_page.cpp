/*
 * Keeps the page on the program's origin. Other main-frame navigations are refused, clicked links
 * with allowed schemes go to the default program, no new window is created, and only alert shows a
 * dialog.
 */
#include "web_page.h"

#include "app/logging.h"
#include "schemes.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QWebEngineView>
#include <QWidget>

namespace tamsorel::shell {

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (is_app_url(url)) return true;
    if (!isMainFrame && (url.scheme() == u"about" || url.scheme() == u"data" || url.scheme() == u"blob"))
        return true;
    // The link is opened outside the program but still refused inside the page, and every refusal
    // is logged.
    if (type == NavigationTypeLinkClicked && is_openable_url(url)) QDesktopServices::openUrl(url);
    log::info(log::kTargetApp, "navigation refused: {}", url.toDisplayString().toStdString());
    return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) { return nullptr; }

void WebPage::javaScriptAlert(const QUrl&, const QString& msg) {
    QWidget* parent = nullptr;
    if (auto* view = QWebEngineView::forPage(this)) parent = view->window();
    QMessageBox::information(parent, QStringLiteral("Tamsorel"), msg);
}

// Returning false answers confirm as if the user had cancelled.
bool WebPage::javaScriptConfirm(const QUrl&, const QString&) { return false; }

bool WebPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) { return false; }

}  // namespace tamsorel::shell
