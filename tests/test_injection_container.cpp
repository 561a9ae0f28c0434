#include "core/await_blocking.h"
#include "core/network/network_info.h"
#include "features/login/data/datasources/login_datasource.h"
#include "features/login/data/repositories/login_repository_impl.h"
#include "features/login/presentation/bloc/login_bloc.h"
#include "injection_container.h"

#include "support/log_capture.h"
#include "support/test_paths.h"
#include "tolvane_config.h"

#include <QTest>

using namespace tolvane;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(tolvane::BuildSettings)

// One process, one registry: each function makes sure init has run, in whatever order they run. No login
// runs, so nothing is sent.
class TestInjectionContainer : public QObject {
    Q_OBJECT

    // The registry logs each component as its factory starts to run: the order of builds, read from there.
    std::unique_ptr<test::LogCapture> m_log;
    std::optional<QStringList> m_builtRightAfterInit;

    [[nodiscard]] static QStringList built() {
        QStringList types;
        for (const auto& line : test::LogCapture::linesOf(u"tolvane.registry"_s)) {
            types.append(line.section(u' ', 1));
        }
        return types;
    }

    // One process, one registry: every function that needs the registry calls this, so none depends on
    // the order the functions run in. What was built right after init is kept for the check that needs it.
    void registered() {
        if (!m_builtRightAfterInit) {
            awaitBlocking(init());
            m_builtRightAfterInit = built();
        }
    }

    // Where each of these types was first built, in the order of first builds.
    [[nodiscard]] QStringList firstBuilds(const QStringList& types) const {
        QStringList order;
        for (const auto& name : built()) {
            if (types.contains(name) && !order.contains(name)) {
                order.append(name);
            }
        }
        return order;
    }

private slots:
    void initTestCase() { m_log = std::make_unique<test::LogCapture>(); }
    void cleanupTestCase() { m_log.reset(); }

    // Every malformed setting is refused by Endpoints::from (its own suite); here, that init then registers
    // nothing.
    void aMalformedSettingFailsInitAndRegistersNothing_data() {
        QTest::addColumn<BuildSettings>("settings");
        QTest::addColumn<QString>("message");
        QTest::addRow("login host with a path")
            << BuildSettings{u"host/x"_s, u"127.0.0.1:53"_s, {}, {}, {}} << u"TOLVANE_LOGIN_HOST: "_s;
        QTest::addRow("one pin") << BuildSettings{u"login.example.com"_s,
                                                  u"127.0.0.1:53"_s,
                                                  {},
                                                  u"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="_s,
                                                  {}}
                                 << u"TOLVANE_PINNED_KEYS: "_s;
    }
    void aMalformedSettingFailsInitAndRegistersNothing() {
        QFETCH(BuildSettings, settings);
        QFETCH(QString, message);
        const bool before = m_builtRightAfterInit.has_value(); // whether an earlier init succeeded
        try {
            awaitBlocking(init(settings));
            QFAIL("init accepted a malformed setting");
        } catch (const std::invalid_argument& error) {
            QVERIFY2(QString::fromUtf8(error.what()).startsWith(message), error.what());
        }
        // Nothing registered (or, after an earlier init, nothing changed).
        if (!before) {
            QVERIFY_THROWS_EXCEPTION(ServiceLocatorError, sl().get<LoginBloc>());
            QVERIFY_THROWS_EXCEPTION(ServiceLocatorError, sl().get<HttpClient>());
        }
    }

    void initBuildsNothing() {
        registered();
        QCOMPARE(*m_builtRightAfterInit, QStringList());
    }

    // Runs before any other function looks a component up (Qt Test keeps the declared order).
    void theFirstMachineBuildsTheWholeGraphDepthFirst() {
        registered();
        QVERIFY2(built().isEmpty(), "another function looked a component up first");
        sl().get<LoginBloc>();
        const QStringList graph{"tolvane::LoginBloc",           "tolvane::Authentication",
                                "tolvane::LoginRepository",     "tolvane::NetworkInfo",
                                "tolvane::ConnectivityChecker", "tolvane::LoginDataSource",
                                "tolvane::HttpClient",          "tolvane::NetworkWatch"};
        QCOMPARE(built(), graph);
    }

    void theRepositoryBuildsConnectivityBeforeTheClient() {
        registered();
        sl().get<LoginRepository>();
        const QStringList graph{"tolvane::LoginRepository", "tolvane::NetworkInfo",
                                "tolvane::ConnectivityChecker", "tolvane::LoginDataSource",
                                "tolvane::HttpClient"};
        QCOMPARE(firstBuilds(graph), graph);
        for (const auto& name : graph) {
            QCOMPARE(built().count(name), 1); // each a singleton, built once
        }
    }

    void everyMachineIsNewAndSharesTheRest() {
        registered();
        const auto machinesBefore = built().count(u"tolvane::LoginBloc"_s);
        const auto first = sl().get<LoginBloc>();
        const auto second = sl().get<LoginBloc>();
        QVERIFY(first != second);
        QCOMPARE(first->state(), LoginState(LoginInitial{}));
        // Two machines made, both from the one Authentication, built once.
        QCOMPARE(built().count(u"tolvane::LoginBloc"_s), machinesBefore + 2);
        QCOMPARE(built().count(u"tolvane::Authentication"_s), 1);

        const auto networkInfo = std::dynamic_pointer_cast<NetworkInfoImpl>(sl().get<NetworkInfo>());
        QVERIFY(networkInfo);
        QCOMPARE(networkInfo, std::dynamic_pointer_cast<NetworkInfoImpl>(sl().get<NetworkInfo>()));
        QCOMPARE(networkInfo->connectionChecker(), sl().get<ConnectivityChecker>());
        const auto checker =
            std::dynamic_pointer_cast<TcpConnectivityChecker>(sl().get<ConnectivityChecker>());
        QVERIFY(checker);

        const auto repository =
            std::dynamic_pointer_cast<LoginRepositoryImpl>(sl().get<Authentication>()->repository());
        QVERIFY(repository);
        QCOMPARE(repository->networkInfo(), sl().get<NetworkInfo>());
        const auto dataSource = std::dynamic_pointer_cast<LoginDataSourceImpl>(repository->dataSource());
        QVERIFY(dataSource);
        QCOMPARE(dataSource->client(), sl().get<HttpClient>());
    }

    void aSecondInitFailsAndChangesNothing() {
        registered();
        const auto authentication = sl().get<Authentication>();
        QVERIFY_THROWS_EXCEPTION(ServiceLocatorError, awaitBlocking(init()));
        QCOMPARE(sl().get<Authentication>(), authentication);
        QCOMPARE(sl().get<LoginRepository>(), authentication->repository());
    }
};

QTEST_GUILESS_MAIN(TestInjectionContainer)
#include "test_injection_container.moc"
