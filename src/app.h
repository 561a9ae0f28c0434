#pragma once

#include <QCoro/QCoroTask>

class QQmlApplicationEngine;

namespace tolvane {

/// Start-up: registers every component, and only when that succeeded loads the shell into the engine.
/// When init fails the task fails with its error and no window is ever created.
QCoro::Task<> start(QQmlApplicationEngine& engine);

} // namespace tolvane
