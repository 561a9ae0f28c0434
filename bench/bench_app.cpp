// Start-up, login and memory measurements of the app, one per process run:
//   bench_app start-app            the app's own start path, to its first frame
//   bench_app start-static         the static screen, to its first frame
//   bench_app login HOST CA PASS [DELAY_MS]
//                                  two logins as the demo user through the real screen, the first pressed
//                                  DELAY_MS (default 1000, a typing time) after the window appears; prints
//                                  for each, in ms: the press to the first frame swapped after "Login
//                                  Success" is set (login_ms), the press to its being set (text_ms), and the
//                                  press to the first frame that shows the busy indicator (busy_ms); what the
//                                  service said it spent on each (its Server-Timing); where the first one's
//                                  time went; and the resident memory after the first one
//   bench_app bare-login HOST CA PASS [DELAY_MS]
//                                  the peer that does the same job bare: the static screen, which on a press
//                                  shows a busy indicator, posts the same body with a plain
//                                  QNetworkAccessManager and draws the answer; two presses, timed to the same
//                                  events and printed as above
// No side asks for a frame of its own: each frame is the one the toolkit schedules for what changed, so both
// meet the platform's update interval alike (QT_QPA_UPDATE_IDLE_TIME; scripts/bench runs each twice, once
// with it at zero). bench/README.md says how each figure is timed.
//   bench_app post-static HOST CA PASS
//                                  the static screen plus one bare QNetworkAccessManager POST of the same
//                                  body with the same trust, its answer drawn in the screen: the floor for a
//                                  screen that signs in over HTTPS; prints the resident memory after it
// Each prints one line "key value..." for scripts/bench to read, then exits.

#include "app.h"
#include "core/await_blocking.h"
#include "core/network/network_info.h"
#include "core/network/network_watch.h"
#include "core/network/qt_http_client.h"
#include "features/login/data/datasources/login_datasource.h"
#include "features/login/data/repositories/login_repository_impl.h"
#include "features/login/domain/usecases/authentication.h"
#include "features/login/presentation/bloc/login_bloc.h"
#include "injection_container.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(TolvanePlugin)
Q_IMPORT_QML_PLUGIN(Tolvane_LoginPlugin)

namespace {

using Clock = std::chrono::steady_clock;

/// When each stage of the login being timed ended (the app's components report through the stand-ins below).
struct Stages {
    Clock::time_point press, probeStart, probeEnd, postStart, postEnd, parsed;
    double serviceMs = 0; ///< what the service's Server-Timing said it spent in all
};
Stages stages;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

/// The "total" of a Server-Timing header, in ms; 0 when absent.
double serviceMsOf(const QByteArray& serverTiming) {
    for (const auto& metric : serverTiming.split(',')) {
        const auto parts = metric.trimmed().split(';');
        if (parts.value(0) == "total" && parts.value(1).startsWith("dur=")) {
            return parts.value(1).mid(4).toDouble();
        }
    }
    return 0;
}

// Stand-ins around the app's own components: each passes every call through and notes when it ended.
class TimedChecker final : public tolvane::ConnectivityChecker {
public:
    explicit TimedChecker(std::shared_ptr<tolvane::ConnectivityChecker> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<bool> hasConnection() override {
        stages.probeStart = Clock::now();
        const bool connected = co_await m_inner->hasConnection();
        stages.probeEnd = Clock::now();
        co_return connected;
    }

private:
    std::shared_ptr<tolvane::ConnectivityChecker> m_inner;
};

class TimedClient final : public tolvane::HttpClient {
public:
    explicit TimedClient(std::shared_ptr<tolvane::HttpClient> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<tolvane::HttpResponse> post(QUrl url, tolvane::HttpHeaders headers, QString body) override {
        stages.postStart = Clock::now();
        auto response = co_await m_inner->post(std::move(url), std::move(headers), std::move(body));
        stages.postEnd = Clock::now();
        stages.serviceMs = serviceMsOf(response.header("Server-Timing").value_or(QByteArray()));
        co_return response;
    }
    void prepare(const QUrl& url) override { m_inner->prepare(url); }
    tolvane::NetworkWatch* network() override { return m_inner->network(); }

private:
    std::shared_ptr<tolvane::HttpClient> m_inner;
};

class TimedDataSource final : public tolvane::LoginDataSource {
public:
    explicit TimedDataSource(std::shared_ptr<tolvane::LoginDataSource> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<std::shared_ptr<const tolvane::UserModel>> login(std::optional<QString> username,
                                                                 std::optional<QString> password) override {
        auto user = co_await m_inner->login(std::move(username), std::move(password));
        stages.parsed = Clock::now();
        co_return user;
    }
    void prepare() override { m_inner->prepare(); }

private:
    std::shared_ptr<tolvane::LoginDataSource> m_inner;
};

/// The app's components as start-up registers them (injection_container.cpp), with the stand-ins between.
void registerTimedComponents(const tolvane::Endpoints& endpoints) {
    using namespace tolvane;
    auto& registry = sl();
    registry.registerFactory<LoginBloc>(
        [] { return std::make_shared<LoginBloc>(sl().get<Authentication>()); });
    registry.registerLazySingleton<Authentication>(
        [] { return std::make_shared<Authentication>(sl().get<LoginRepository>()); });
    registry.registerLazySingleton<LoginRepository>([] {
        return std::make_shared<LoginRepositoryImpl>(sl().get<NetworkInfo>(), sl().get<LoginDataSource>());
    });
    registry.registerLazySingleton<LoginDataSource>([endpoints] {
        return std::make_shared<TimedDataSource>(
            std::make_shared<LoginDataSourceImpl>(sl().get<HttpClient>(), endpoints.loginHost));
    });
    registry.registerLazySingleton<HttpClient>([endpoints] {
        return std::make_shared<TimedClient>(std::make_shared<QtHttpClient>(
            QtHttpClient::Limits{}, endpoints.extraCaCertificates, QList<QByteArray>{},
            &QNetworkProxyFactory::systemProxyForQuery, sl().get<NetworkWatch>()));
    });
    registry.registerLazySingleton<NetworkWatch>([] { return NetworkWatch::ofPlatform(); });
    registry.registerLazySingleton<NetworkInfo>([endpoints] {
        return std::make_shared<NetworkInfoImpl>(std::make_shared<TimedChecker>(
            std::make_shared<TcpConnectivityChecker>(endpoints.probeTargets, endpoints.probeTimeout)));
    });
}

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
// login connection once that frame is out, which is no part of starting. The process ends there, without
// tearing down: what is measured is the start, not the exit (whose cost grows with every QML type that was
// registered, and no user waits for).
int runToFirstFrame(QQmlApplicationEngine& engine) {
    auto* window = firstWindow(engine);
    if (!window) {
        return 1;
    }
    QObject::connect(
        window, &QQuickWindow::frameSwapped, qApp,
        [] {
            printMemory();
            std::fflush(stdout);
            std::_Exit(0);
        },
        Qt::DirectConnection);
    return QGuiApplication::exec();
}

/// The bare screen's login: the same body to the same endpoint, with the same trust, through a plain
/// QNetworkAccessManager request.
QNetworkRequest bareLoginRequest(const QString& host, const QString& caPath) {
    auto ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(caPath));
    QNetworkRequest request(QUrl(QStringLiteral("https://") + host + QStringLiteral("/quarnel/login.php")));
    request.setSslConfiguration(ssl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
    return request;
}

QByteArray bareLoginBody(const QString& password) {
    const QJsonObject body{{QStringLiteral("username"), QStringLiteral("demo")},
                           {QStringLiteral("password"), password}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

/// One press, timed: to the first frame that shows the busy indicator, to the result's text being set, and
/// to the first frame swapped after it; in ms, -1 for what never came.
struct PressTimes {
    double busy = -1;
    double text = -1;
    double frame = -1;
};

/// Calls back when a QML property changes (its notify signal, which a lambda cannot take by name).
class PropertyWatch final : public QObject {
    Q_OBJECT
public:
    PropertyWatch(QObject* object, const char* property, std::function<void()> changed)
        : m_changed(std::move(changed)) {
        QQmlProperty(object, QString::fromLatin1(property)).connectNotifySignal(this, SLOT(notified()));
    }

private slots:
    void notified() { m_changed(); }

private:
    std::function<void()> m_changed;
};

/// Times a press (press() starts it) on a screen whose busy indicator and result text are given, at the
/// events the toolkit gives: the busy indicator made visible, the text set to result, and the frames it
/// swaps. Nothing asks for a frame: each is the one the screen's own change schedules.
PressTimes timedPress(QQuickWindow* window, QQuickItem* busy, QQuickItem* text, const QString& result,
                      const std::function<void()>& press) {
    PressTimes times;
    QEventLoop loop;
    QElapsedTimer clock;
    bool busyShown = false;
    bool resultSet = false;
    const auto elapsed = [&] { return double(clock.nsecsElapsed()) / 1e6; };
    const PropertyWatch onBusy(busy, "visible", [&] { busyShown = busyShown || busy->isVisible(); });
    const PropertyWatch onText(text, "text", [&] {
        if (!resultSet && text->property("text").toString() == result) {
            resultSet = true;
            times.text = elapsed();
        }
    });
    const auto onFrame = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (busyShown && times.busy < 0) {
            times.busy = elapsed();
        }
        if (resultSet) {
            times.frame = elapsed();
            loop.quit();
        }
    });
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    clock.start();
    press();
    loop.exec();
    QObject::disconnect(onFrame);
    return times;
}

/// The app's first login after the window appeared: the times of its two presses, timed alike.
void printTimes(const PressTimes& first, const PressTimes& second) {
    std::printf("login_ms %.3f %.3f\ntext_ms %.3f %.3f\nbusy_ms %.3f %.3f\n", first.frame, second.frame,
                first.text, second.text, first.busy, second.busy);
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
        engine.load(QUrl(QStringLiteral("qrc:/bench/StaticScreen.qml")));
        auto* window = firstWindow(engine);
        if (!window) {
            return 1;
        }
        QNetworkAccessManager manager;
        QTimer::singleShot(200, &app, [&] {
            auto* reply = manager.post(
                bareLoginRequest(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])),
                bareLoginBody(QString::fromLocal8Bit(argv[4])));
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
    const int delayMs = argc == 6 ? QByteArray(argv[5]).toInt() : 1000;
    if (mode == u"bare-login" && (argc == 5 || argc == 6)) {
        engine.load(QUrl(QStringLiteral("qrc:/bench/StaticScreen.qml")));
        auto* window = firstWindow(engine);
        if (!window) {
            return 1;
        }
        auto* message = window->findChild<QQuickItem*>(QStringLiteral("message"));
        auto* busy = window->findChild<QQuickItem*>(QStringLiteral("busy"));
        QNetworkAccessManager manager;
        const QNetworkRequest request =
            bareLoginRequest(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        const QByteArray bytes = bareLoginBody(QString::fromLocal8Bit(argv[4]));
        // A press: the busy indicator shown, the post, then the answer's message drawn in its place.
        const auto press = [&](double& serviceMs) {
            return timedPress(window, busy, message, QStringLiteral("Login Success"), [&] {
                busy->setVisible(true);
                auto* reply = manager.post(request, bytes);
                QObject::connect(reply, &QNetworkReply::finished, window, [&, reply] {
                    serviceMs = serviceMsOf(reply->rawHeader("Server-Timing"));
                    const auto answer = QJsonDocument::fromJson(reply->readAll()).object();
                    busy->setVisible(false);
                    message->setProperty("text", answer.value(QStringLiteral("status")).toString() == u"OK"
                                                     ? QStringLiteral("Login Success")
                                                     : answer.value(QStringLiteral("message")).toString());
                    reply->deleteLater();
                });
            });
        };
        QTimer::singleShot(delayMs, &app, [&] {
            double firstService = 0;
            double secondService = 0;
            const PressTimes first = press(firstService);
            message->setProperty("text", QStringLiteral("between"));
            QEventLoop settle;
            QTimer::singleShot(1500, &settle, &QEventLoop::quit);
            settle.exec();
            const PressTimes second = press(secondService);
            printTimes(first, second);
            std::printf("service_ms %.3f %.3f\n", firstService, secondService);
            QCoreApplication::exit(first.frame > 0 && second.frame > 0 ? 0 : 1);
        });
        return QGuiApplication::exec();
    }
    if (mode == u"login" && (argc == 5 || argc == 6)) {
        const QString host = QString::fromLocal8Bit(argv[2]);
        tolvane::Endpoints endpoints;
        endpoints.loginHost = host;
        endpoints.probeTargets = QList<tolvane::ProbeTarget>{
            {QHostAddress(QHostAddress::LocalHost), quint16(host.section(u':', 1).toUShort())}};
        endpoints.extraCaCertificates = QSslCertificate::fromPath(QString::fromLocal8Bit(argv[3]));
        registerTimedComponents(endpoints);
        tolvane::connectPagesToRegistry();
        tolvane::loadShell(engine);
        auto* window = firstWindow(engine);
        if (!window) {
            return 1;
        }
        tolvane::prepareLoginOnIntent(
            window, tolvane::sl().get<tolvane::HttpClient>()->network(),
            [source = tolvane::sl().get<tolvane::LoginDataSource>()] { source->prepare(); });
        auto* control = window->findChild<QQuickItem*>(QStringLiteral("loginControl"));
        control->setProperty("username", QStringLiteral("demo"));
        control->setProperty("password", QString::fromLocal8Bit(argv[4]));
        auto* status = window->findChild<QQuickItem*>(QStringLiteral("statusArea"));
        auto* messageText = window->findChild<QQuickItem*>(QStringLiteral("messageText"));
        const auto timedLogin = [&] {
            // The busy view is made after the first frame: by the press, it is there.
            auto* busy = status->findChild<QQuickItem*>(QStringLiteral("busyIndicator"));
            stages = Stages{};
            return timedPress(window, busy, messageText, QStringLiteral("Login Success"), [&] {
                stages.press = Clock::now();
                QMetaObject::invokeMethod(control, "dispatchLogin");
            });
        };
        // The press comes a typing time after the window appears, the same for every run.
        QTimer::singleShot(delayMs, &app, [&] {
            const PressTimes first = timedLogin();
            const Stages firstStages = stages;
            printMemory();
            // A different result in between, so the second success is drawn anew.
            control->setProperty("password", QStringLiteral("not the password"));
            QEventLoop settle;
            QMetaObject::invokeMethod(control, "dispatchLogin");
            QTimer::singleShot(1500, &settle, &QEventLoop::quit);
            settle.exec();
            control->setProperty("password", QString::fromLocal8Bit(argv[4]));
            const PressTimes second = timedLogin();
            const auto& f = firstStages;
            printTimes(first, second);
            std::printf("service_ms %.3f %.3f\n", f.serviceMs, stages.serviceMs);
            // Where the first login's time went, in ms: press to probe, the probe, probe to post, the post
            // outside the service, the service, reading the answer into a user, the state reaching the
            // screen (its text set), and the wait for the frame that shows it.
            const auto shown = f.press + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double, std::milli>(first.text));
            std::printf("stages_ms %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f\n",
                        msBetween(f.press, f.probeStart), msBetween(f.probeStart, f.probeEnd),
                        msBetween(f.probeEnd, f.postStart), msBetween(f.postStart, f.postEnd) - f.serviceMs,
                        f.serviceMs, msBetween(f.postEnd, f.parsed), msBetween(f.parsed, shown),
                        first.frame - first.text);
            QCoreApplication::exit(first.frame > 0 && second.frame > 0 ? 0 : 1);
        });
        return QGuiApplication::exec();
    }
    std::fprintf(stderr, "usage: bench_app start-app | start-static | login HOST CA PASSWORD [DELAY_MS] | "
                         "bare-login HOST CA PASSWORD [DELAY_MS] | post-static HOST CA PASSWORD\n");
    return 2;
}

#include "bench_app.moc"
