#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

class QQmlApplicationEngine;

namespace tolvane {

/// Where the shell sits in the app's QML module.
inline QUrl shellUrl() {
    return QUrl(QStringLiteral("qrc:/qt/qml/Tolvane/Tolvane.qml"));
}

/// Makes every login page take its machine from the registry (a new LoginBloc for each page).
void connectPagesToRegistry();

/// Start-up: registers every component, and only when that succeeded loads the shell into the engine.
/// When init fails the task fails with its error and no window is ever created.
QCoro::Task<> start(QQmlApplicationEngine& engine);

} // namespace tolvane
