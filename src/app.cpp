#include "app.h"

#include "injection_container.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>

namespace tolvane {

QCoro::Task<> start(QQmlApplicationEngine& engine) {
    co_await init();
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, QCoreApplication::instance(),
        [] { QCoreApplication::exit(EXIT_FAILURE); }, Qt::QueuedConnection);
    engine.load(shellUrl());
}

} // namespace tolvane
