#include "injection_container.h"

#include "core/network/network_info.h"
#include "core/network/qt_http_client.h"
#include "features/login/data/datasources/login_datasource.h"
#include "features/login/data/repositories/login_repository_impl.h"
#include "features/login/domain/usecases/authentication.h"
#include "features/login/presentation/bloc/login_bloc.h"
#include "tolvane_config.h"

#include <QFile>

namespace tolvane {

Endpoints Endpoints::builtIn() {
    Endpoints endpoints;
    endpoints.loginHost = QStringLiteral(TOLVANE_LOGIN_HOST);
    const QString devCa = QStringLiteral(TOLVANE_DEV_CA);
    if (!devCa.isEmpty() && QFile::exists(devCa)) {
        endpoints.extraCaCertificates = QSslCertificate::fromPath(devCa);
    }
    return endpoints;
}

QCoro::Task<> init(Endpoints endpoints) {
    auto& registry = sl();
    registry.registerFactory<LoginBloc>(
        [] { return std::make_shared<LoginBloc>(sl().get<Authentication>()); });
    registry.registerLazySingleton<Authentication>(
        [] { return std::make_shared<Authentication>(sl().get<LoginRepository>()); });
    registry.registerLazySingleton<LoginRepository>([] {
        auto networkInfo = sl().get<NetworkInfo>();
        auto dataSource = sl().get<LoginDataSource>();
        return std::make_shared<LoginRepositoryImpl>(std::move(networkInfo), std::move(dataSource));
    });
    registry.registerLazySingleton<LoginDataSource>([host = endpoints.loginHost] {
        return std::make_shared<LoginDataSourceImpl>(sl().get<HttpClient>(), host);
    });
    registry.registerLazySingleton<NetworkInfo>(
        [] { return std::make_shared<NetworkInfoImpl>(sl().get<ConnectivityChecker>()); });
    registry.registerLazySingleton<ConnectivityChecker>(
        [targets = endpoints.probeTargets,
         timeout = endpoints.probeTimeout]() -> std::shared_ptr<ConnectivityChecker> {
            if (!targets) {
                return TcpConnectivityChecker::shared();
            }
            return std::make_shared<TcpConnectivityChecker>(*targets, timeout);
        });
    registry.registerLazySingleton<HttpClient>([ca = endpoints.extraCaCertificates] {
        return std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, ca);
    });
    co_return;
}

} // namespace tolvane
