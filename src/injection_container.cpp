/*
 * Fills the service registry with recipes for the login feature and the network parts beneath it.
 * The overloads of init() feed one another: build settings become endpoints, and the recipes
 * capture the endpoint values they need. A recipe looks up its dependencies in sl() when it runs,
 * so one may be registered before those it depends on, as long as lookups wait until init() has
 * finished.
 */
#include "injection_container.h"

#include "core/network/network_info.h"
#include "core/network/network_watch.h"
#include "core/network/qt_http_client.h"
#include "features/login/data/datasources/login_datasource.h"
#include "features/login/data/repositories/login_repository_impl.h"
#include "features/login/domain/usecases/authentication.h"
#include "features/login/presentation/bloc/login_bloc.h"

namespace tolvane {
QCoro::Task<> init() {
    co_await init(BuildSettings::compiledIn());
}

QCoro::Task<> init(BuildSettings settings) {
    // The settings are converted before the registry is touched, so a failure here leaves it as it
    // was.
    co_await init(Endpoints::from(settings));
}

QCoro::Task<> init(Endpoints endpoints) {
    auto& registry = sl();
    // A factory, unlike the rest: each lookup makes a new LoginBloc, while the Authentication it
    // is given is shared.
    registry.registerFactory<LoginBloc>(
        [] { return std::make_shared<LoginBloc>(sl().get<Authentication>()); });
    registry.registerLazySingleton<Authentication>(
        [] { return std::make_shared<Authentication>(sl().get<LoginRepository>()); });
    registry.registerLazySingleton<LoginRepository>([] {
        auto networkInfo = sl().get<NetworkInfo>();
        auto dataSource = sl().get<LoginDataSource>();
        return std::make_shared<LoginRepositoryImpl>(std::move(networkInfo), std::move(dataSource));
    });
    // Captured by value, since the recipe runs after endpoints, a parameter of this coroutine, is
    // gone.
    registry.registerLazySingleton<LoginDataSource>([host = endpoints.loginHost] {
        return std::make_shared<LoginDataSourceImpl>(sl().get<HttpClient>(), host);
    });
    registry.registerLazySingleton<NetworkInfo>(
        [] { return std::make_shared<NetworkInfoImpl>(sl().get<ConnectivityChecker>()); });
    // The process's one checker: a lazy singleton, so every lookup shares it.
    registry.registerLazySingleton<ConnectivityChecker>(
        [targets = endpoints.probeTargets, timeout = endpoints.probeTimeout] {
            return std::make_shared<TcpConnectivityChecker>(targets, timeout);
        });
    registry.registerLazySingleton<HttpClient>([ca = endpoints.extraCaCertificates,
                                                pins = endpoints.pinnedKeys, within = endpoints.prepareWithin,
                                                clock = endpoints.clock] {
        return std::make_shared<QtHttpClient>(
            QtHttpClient::Limits{.prepareWithin = within}, ca, pins,
            NetworkPlatform{.clock = clock, .watch = sl().get<NetworkWatch>()});
    });
    registry.registerLazySingleton<NetworkWatch>([] { return NetworkWatch::ofPlatform(); });
    // Nothing is awaited here; co_return is what makes this overload a coroutine.
    co_return;
}

} // namespace tolvane
