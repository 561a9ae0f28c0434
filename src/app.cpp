#include "app.h"

#include "features/login/presentation/bridge/login_bloc_provider.h"
#include "injection_container.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>

namespace tolvane {

void connectPagesToRegistry() {
    // Every page's machine comes from the registry: a new one for each lookup.
    LoginBlocProvider::setFactory([] { return sl().get<LoginBloc>(); });
}

QCoro::Task<> start(QQmlApplicationEngine& engine) {
    co_await init();
    connectPagesToRegistry();
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, QCoreApplication::instance(),
        [] { QCoreApplication::exit(EXIT_FAILURE); }, Qt::QueuedConnection);
    engine.load(shellUrl());
}

} // namespace tolvane
