#include "injection_container.h"

#include "core/network/network_info.h"
#include "core/network/qt_http_client.h"
#include "features/login/data/datasources/login_datasource.h"
#include "features/login/data/repositories/login_repository_impl.h"
#include "features/login/domain/usecases/authentication.h"
#include "features/login/presentation/bloc/login_bloc.h"

#include <QFile>

#include <stdexcept>

namespace tolvane {
namespace {

[[noreturn]] void refuse(const char* setting, const QString& why) {
    throw std::invalid_argument(std::string(setting) + ": " + why.toStdString());
}

QString checkedLoginHost(const QString& host) {
    const QUrl url = LoginDataSourceImpl::endpointOf(host);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        url.path() != QStringLiteral("/quarnel/login.php") || url.hasQuery() || url.hasFragment()) {
        refuse("TOLVANE_LOGIN_HOST", QStringLiteral("\"%1\" is not host[:port]").arg(host));
    }
    return host;
}

QList<ProbeTarget> checkedProbeTargets(const QString& text) {
    QList<ProbeTarget> targets;
    try {
        targets = parseProbeTargets(text);
    } catch (const std::invalid_argument& error) {
        refuse("TOLVANE_PROBE_TARGETS", QString::fromStdString(error.what()));
    }
    if (targets.isEmpty()) {
        refuse("TOLVANE_PROBE_TARGETS", QStringLiteral("no target given; write ip:port;ip:port;..."));
    }
    return targets;
}

QList<QSslCertificate> checkedDevCa(const QString& path) {
    if (path.isEmpty()) {
        return {};
    }
    if (!QFile::exists(path)) {
        refuse("TOLVANE_DEV_CA", QStringLiteral("no file at %1").arg(path));
    }
    auto certificates = QSslCertificate::fromPath(path);
    if (certificates.isEmpty()) {
        refuse("TOLVANE_DEV_CA", QStringLiteral("%1 holds no PEM certificate").arg(path));
    }
    return certificates;
}

} // namespace

Endpoints Endpoints::from(const BuildSettings& settings) {
    Endpoints endpoints;
    endpoints.loginHost = checkedLoginHost(settings.loginHost);
    endpoints.probeTargets = checkedProbeTargets(settings.probeTargets);
    endpoints.extraCaCertificates = checkedDevCa(settings.devCa);
    return endpoints;
}

QCoro::Task<> init() {
    co_await init(BuildSettings::compiledIn());
}

QCoro::Task<> init(BuildSettings settings) {
    co_await init(Endpoints::from(settings));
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
    // The process's one checker: a lazy singleton, so every lookup shares it.
    registry.registerLazySingleton<ConnectivityChecker>(
        [targets = endpoints.probeTargets, timeout = endpoints.probeTimeout] {
            return std::make_shared<TcpConnectivityChecker>(targets, timeout);
        });
    registry.registerLazySingleton<HttpClient>([ca = endpoints.extraCaCertificates] {
        return std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, ca);
    });
    co_return;
}

} // namespace tolvane
