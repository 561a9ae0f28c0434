// Start-up, login and memory measurements of the app, one per process run:
//   bench_app start-app            the app's own start path, to its first frame
//   bench_app start-static         the static screen, to its first frame
//   bench_app login HOST CA PASS   two logins as the demo user through the real screen, the first pressed 1 s
//                                  after the window appears (a typing time); prints the round trips
//                                  (dispatchLogin to the frame that shows "Login Success", in ms)
//                                  and the resident memory after the first one
//   bench_app post-static HOST CA PASS
//                                  the static screen plus one bare QNetworkAccessManager POST of the same
//                                  body with the same trust, its answer drawn in the screen: the floor for a
//                                  screen that signs in over HTTPS; prints the resident memory after it
// Each prints one line "key value..." for scripts/bench to read, then exits.

#include "app.h"
#include "core/await_blocking.h"
#include "injection_container.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(TolvanePlugin)
Q_IMPORT_QML_PLUGIN(Tolvane_LoginPlugin)

namespace {

// Peak resident memory, and the resident memory now split into anonymous and file-backed pages (shared
// library code is file-backed: shared with other processes and reclaimable), in KiB.
void printMemory() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const auto lines = status.readAll().split('\n');
    for (const auto& [field, key] : {std::pair{"VmHWM:", "rss_kib"}, std::pair{"RssAnon:", "rss_anon_kib"},
                                     std::pair{"RssFile:", "rss_file_kib"}}) {
        for (const auto& line : lines) {
            if (line.startsWith(field)) {
                std::printf("%s %s\n", key,
                            line.mid(qstrlen(field)).trimmed().split(' ').first().constData());
            }
        }
    }
}

QQuickWindow* firstWindow(QQmlApplicationEngine& engine) {
    return engine.rootObjects().isEmpty() ? nullptr
                                          : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
}

// Exits at the first frame the window shows, before anything queued after it runs: the app prepares its
// login connection once that frame is out, which is no part of starting.
int runToFirstFrame(QQmlApplicationEngine& engine) {
    auto* window = firstWindow(engine);
    if (!window) {
        return 1;
    }
    QObject::connect(
        window, &QQuickWindow::frameSwapped, qApp,
        [] {
            printMemory();
            QCoreApplication::exit(0);
        },
        Qt::DirectConnection);
    return QGuiApplication::exec();
}

QString statusText(QQuickWindow* window) {
    auto* area = window->findChild<QQuickItem*>(QStringLiteral("statusArea"));
    auto* box = area ? qvariant_cast<QQuickItem*>(area->property("item")) : nullptr;
    auto* text = box ? box->findChild<QQuickItem*>(QStringLiteral("messageText")) : nullptr;
    return text ? text->property("text").toString() : QString();
}

// From dispatchLogin to the frame that shows "Login Success", in milliseconds.
double timedLogin(QQuickWindow* window) {
    auto* control = window->findChild<QQuickItem*>(QStringLiteral("loginControl"));
    QElapsedTimer clock;
    QEventLoop loop;
    bool shown = false;
    const auto onFrame = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (shown) {
            loop.quit();
        }
    });
    const auto onChange = QObject::connect(window, &QQuickWindow::afterAnimating, &loop, [&] {
        shown = shown || statusText(window) == u"Login Success";
        window->update();
    });
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    clock.start();
    QMetaObject::invokeMethod(control, "dispatchLogin");
    window->update();
    loop.exec();
    QObject::disconnect(onFrame);
    QObject::disconnect(onChange);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // Back to a state that differs from the next result, so the next login draws again.
    return shown ? ms : -1;
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QQmlApplicationEngine engine;

    if (mode == u"start-static") {
        engine.load(QUrl(QStringLiteral("qrc:/bench/StaticScreen.qml")));
        return runToFirstFrame(engine);
    }
    if (mode == u"start-app") {
        tolvane::awaitBlocking(tolvane::start(engine));
        return runToFirstFrame(engine);
    }
    if (mode == u"post-static" && argc == 5) {
        const QString host = QString::fromLocal8Bit(argv[2]);
        auto ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(argv[3])));
        engine.load(QUrl(QStringLiteral("qrc:/bench/StaticScreen.qml")));
        auto* window = firstWindow(engine);
        if (!window) {
            return 1;
        }
        QNetworkAccessManager manager;
        QTimer::singleShot(200, &app, [&] {
            QNetworkRequest request(
                QUrl(QStringLiteral("https://") + host + QStringLiteral("/quarnel/login.php")));
            request.setSslConfiguration(ssl);
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
            const QJsonObject body{{QStringLiteral("username"), QStringLiteral("demo")},
                                   {QStringLiteral("password"), QString::fromLocal8Bit(argv[4])}};
            auto* reply = manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
            QObject::connect(reply, &QNetworkReply::finished, &app, [window, reply] {
                window->findChild<QQuickItem*>(QStringLiteral("message"))
                    ->setProperty("text", QString::fromUtf8(reply->readAll()));
                QObject::connect(
                    window, &QQuickWindow::frameSwapped, qApp,
                    [ok = reply->error() == QNetworkReply::NoError] {
                        printMemory();
                        QCoreApplication::exit(ok ? 0 : 1);
                    },
                    Qt::QueuedConnection);
                window->update();
            });
        });
        return QGuiApplication::exec();
    }
    if (mode == u"login" && argc == 5) {
        const QString host = QString::fromLocal8Bit(argv[2]);
        tolvane::Endpoints endpoints;
        endpoints.loginHost = host;
        endpoints.probeTargets = QList<tolvane::ProbeTarget>{
            {QHostAddress(QHostAddress::LocalHost), quint16(host.section(u':', 1).toUShort())}};
        endpoints.extraCaCertificates = QSslCertificate::fromPath(QString::fromLocal8Bit(argv[3]));
        tolvane::awaitBlocking(tolvane::init(endpoints));
        tolvane::connectPagesToRegistry();
        tolvane::loadShell(engine);
        auto* window = firstWindow(engine);
        if (!window) {
            return 1;
        }
        tolvane::prepareLoginWhenShown(window);
        auto* control = window->findChild<QQuickItem*>(QStringLiteral("loginControl"));
        control->setProperty("username", QStringLiteral("demo"));
        control->setProperty("password", QString::fromLocal8Bit(argv[4]));
        // The press comes a typing time after the window appears: 1 s, the same for every run.
        QTimer::singleShot(1000, &app, [&] {
            const double first = timedLogin(window);
            printMemory();
            // A different result in between, so the second success is drawn anew.
            control->setProperty("password", QStringLiteral("not the password"));
            QEventLoop settle;
            QMetaObject::invokeMethod(control, "dispatchLogin");
            QTimer::singleShot(1500, &settle, &QEventLoop::quit);
            settle.exec();
            control->setProperty("password", QString::fromLocal8Bit(argv[4]));
            const double second = timedLogin(window);
            std::printf("login_ms %.3f %.3f\n", first, second);
            QCoreApplication::exit(first > 0 && second > 0 ? 0 : 1);
        });
        return QGuiApplication::exec();
    }
    std::fprintf(stderr, "usage: bench_app start-app | start-static | login HOST CA PASSWORD | post-static "
                         "HOST CA PASSWORD\n");
    return 2;
}
