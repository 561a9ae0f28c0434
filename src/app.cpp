#include "app.h"

#include "features/login/data/datasources/login_datasource.h"
#include "features/login/presentation/bridge/login_bloc_provider.h"
#include "injection_container.h"
#include "startup_log.h"

#include "core/network/http_client.h"
#include "core/network/network_watch.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

namespace tolvane {

// The application is asked for only so that it exists: the command line is read from it.
std::optional<int> identifyAndReadCommandLine(QCoreApplication& /*app*/) {
    QCoreApplication::setApplicationName(QStringLiteral("tolvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tolvane.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tolvane.Tolvane"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sign in to your web service."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "%s\n\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        return EXIT_FAILURE;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return EXIT_SUCCESS;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return EXIT_SUCCESS;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "Unexpected argument '%s'.\n\n%s",
                     qPrintable(parser.positionalArguments().first()), qPrintable(parser.helpText()));
        return EXIT_FAILURE;
    }
    return std::nullopt;
}

void connectPagesToRegistry() {
    // Every page's machine comes from the registry: a new one for each lookup.
    LoginBlocProvider::setFactory([] { return sl().get<LoginBloc>(); });
}

namespace {

/// Asks for the login's connection whenever the window it watches shows intent. Lives with the window.
class IntentWatch final : public QObject {
public:
    IntentWatch(QQuickWindow* window, NetworkWatch* network, std::function<void()> askToPrepare)
        : QObject(window), m_window(window), m_network(network), m_prepare(std::move(askToPrepare)) {
        window->installEventFilter(this);
        connect(window, &QQuickWindow::activeFocusItemChanged, this, &IntentWatch::prepare);
        connect(window, &QWindow::activeChanged, this, [this] {
            if (m_window->isActive()) {
                prepare();
            }
        });
        if (network) {
            // Queued: the work runs from the event loop, never inside the client's own signal.
            connect(
                network, &NetworkWatch::changed, this,
                [this](bool online) {
                    if (online) {
                        prepare();
                    }
                },
                Qt::QueuedConnection);
        }
    }

    void prepare() {
        // Only while the person can press, and while there is a network to prepare on.
        if (!m_window->isExposed() || m_window->visibility() == QWindow::Minimized ||
            (m_network && !m_network->online())) {
            return;
        }
        try {
            m_prepare();
        } catch (const std::exception& error) {
            qCDebug(lcStartup) << "no connection prepared:" << error.what();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            prepare();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QQuickWindow* m_window;
    QPointer<NetworkWatch> m_network;
    std::function<void()> m_prepare;
};

} // namespace

void prepareLoginOnIntent(QQuickWindow* window, NetworkWatch* watch, std::function<void()> prepare) {
    if (!window) {
        return;
    }
    auto once = std::make_shared<QMetaObject::Connection>();
    // Queued: the work runs from the event loop after the frame, never inside the window's own signal. A
    // threaded render loop may queue several frames before the first of them runs here: only one prepares.
    // Intents are watched from then on.
    *once = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [once, window, watch, prepare = std::move(prepare)] {
            if (!QObject::disconnect(*once)) {
                return;
            }
            (new IntentWatch(window, watch, prepare))->prepare();
        },
        Qt::QueuedConnection);
}

void loadShell(QQmlApplicationEngine& engine) {
    // Where qt_add_qml_module puts every module's files; Qt 6.5 looks there by itself, Qt 6.4 must be told.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.loadData(QByteArrayLiteral("import Tolvane\nTolvane {}\n"));
}

QCoro::Task<> start(QQmlApplicationEngine& engine) {
    try {
        co_await init();
    } catch (const std::exception& error) {
        // Logged once here; the error still leaves start() unchanged.
        qCWarning(lcStartup) << "start-up failed:" << error.what();
        throw;
    }
    qCDebug(lcStartup) << "every component is registered; loading the shell";
    connectPagesToRegistry();
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, QCoreApplication::instance(),
        [] {
            qCWarning(lcStartup) << "the shell could not be created";
            QCoreApplication::exit(EXIT_FAILURE);
        },
        Qt::QueuedConnection);
    loadShell(engine);
    if (!engine.rootObjects().isEmpty()) {
        // Composed here, once: the intent watch asks nothing of the registry as the person types.
        prepareLoginOnIntent(qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst()),
                             sl().get<HttpClient>()->network(),
                             [source = sl().get<LoginDataSource>()] { source->prepare(); });
    }
}

} // namespace tolvane
