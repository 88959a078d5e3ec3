#pragma once
// Serves the user's files on the asset scheme, only inside the admitted scope (403 elsewhere).

#include "asset_scope.h"

#include <QWebEngineUrlSchemeHandler>

namespace tamsorel::shell {

class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    AssetSchemeHandler(AssetScope& scope, QObject* parent) : QWebEngineUrlSchemeHandler(parent), scope_(scope) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    AssetScope& scope_;
};

}  // namespace tamsorel::shell
