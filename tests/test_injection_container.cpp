#include "core/await_blocking.h"
#include "core/network/network_info.h"
#include "features/login/data/datasources/login_datasource.h"
#include "features/login/data/repositories/login_repository_impl.h"
#include "features/login/presentation/bloc/login_bloc.h"
#include "injection_container.h"

#include <QTest>

using namespace tolvane;

// One process, one registry: the cases run in order on the same sl(). No login runs, so nothing is sent.
class TestInjectionContainer : public QObject {
    Q_OBJECT

    QStringList m_built;

private slots:
    void initTestCase() {
        sl().setBuildObserver([this](std::type_index type) { m_built.append(typeName(type)); });
        awaitBlocking(init());
    }

    void initBuildsNothing() {
        QVERIFY(m_built.isEmpty());
        QVERIFY(sl().isRegistered<LoginBloc>());
        QVERIFY(sl().isRegistered<HttpClient>());
        QVERIFY(sl().isRegistered<ConnectivityChecker>());
    }

    void theRepositoryBuildsConnectivityBeforeTheClient() {
        sl().get<LoginRepository>();
        QCOMPARE(m_built, (QStringList{"tolvane::LoginRepository", "tolvane::NetworkInfo",
                                       "tolvane::ConnectivityChecker", "tolvane::LoginDataSource",
                                       "tolvane::HttpClient"}));
    }

    void everyMachineIsNewAndSharesTheRest() {
        const auto first = sl().get<LoginBloc>();
        const auto second = sl().get<LoginBloc>();
        QVERIFY(first != second);
        QVERIFY(first->authentication());
        QCOMPARE(first->authentication(), second->authentication());
        QCOMPARE(first->state(), LoginState(LoginInitial{}));

        const auto networkInfo = std::dynamic_pointer_cast<NetworkInfoImpl>(sl().get<NetworkInfo>());
        QVERIFY(networkInfo);
        QCOMPARE(networkInfo, std::dynamic_pointer_cast<NetworkInfoImpl>(sl().get<NetworkInfo>()));
        QCOMPARE(networkInfo->connectionChecker().get(), TcpConnectivityChecker::shared().get());

        const auto repository =
            std::dynamic_pointer_cast<LoginRepositoryImpl>(first->authentication()->repository());
        QVERIFY(repository);
        QCOMPARE(repository->networkInfo(), sl().get<NetworkInfo>());
        const auto dataSource = std::dynamic_pointer_cast<LoginDataSourceImpl>(repository->dataSource());
        QVERIFY(dataSource);
        QCOMPARE(dataSource->client(), sl().get<HttpClient>());
        QCOMPARE(dataSource->endpoint().host(),
                 QUrl(QStringLiteral("https://") + Endpoints::builtIn().loginHost).host());
        QCOMPARE(dataSource->endpoint().path(), u"/quarnel/login.php");
    }

    void aSecondInitFailsAndChangesNothing() {
        const auto authentication = sl().get<Authentication>();
        QVERIFY_THROWS_EXCEPTION(ServiceLocatorError, awaitBlocking(init()));
        QCOMPARE(sl().get<Authentication>(), authentication);
        QCOMPARE(sl().get<LoginBloc>()->authentication(), authentication);
    }
};

QTEST_GUILESS_MAIN(TestInjectionContainer)
#include "test_injection_container.moc"
