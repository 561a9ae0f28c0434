#include "injection_container.h"

#include "core/network/network_info.h"
#include "core/network/qt_http_client.h"
#include "features/login/data/datasources/login_datasource.h"
#include "features/login/data/repositories/login_repository_impl.h"
#include "features/login/domain/usecases/authentication.h"
#include "features/login/presentation/bloc/login_bloc.h"

#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

namespace tolvane {
namespace {

[[noreturn]] void refuse(const char* setting, const QString& why) {
    throw std::invalid_argument(std::string(setting) + ": " + why.toStdString());
}

QString checkedLoginHost(const QString& host) {
    const QUrl url = LoginDataSourceImpl::endpointOf(host);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        url.path() != LoginDataSourceImpl::kLoginPath || url.hasQuery() || url.hasFragment() ||
        url.port() == 0) {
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

QList<QByteArray> checkedPinnedKeys(const QString& text) {
    QList<QByteArray> pins;
    for (const auto& entry : text.split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts)) {
        const QByteArray base64 = entry.trimmed().toLatin1();
        const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != 32 || base64.size() != 44) {
            refuse("TOLVANE_PINNED_KEYS", QStringLiteral("\"%1\" is not a base64 SHA-256 digest").arg(entry));
        }
        if (pins.contains(decoded.decoded)) {
            refuse("TOLVANE_PINNED_KEYS", QStringLiteral("\"%1\" is named twice").arg(entry));
        }
        pins.append(decoded.decoded);
    }
    if (pins.size() == 1) {
        refuse("TOLVANE_PINNED_KEYS", QStringLiteral("one pin names no backup key; name two or more"));
    }
    return pins;
}

} // namespace

Endpoints Endpoints::from(const BuildSettings& settings) {
    Endpoints endpoints;
    endpoints.loginHost = checkedLoginHost(settings.loginHost);
    endpoints.probeTargets = checkedProbeTargets(settings.probeTargets);
    endpoints.extraCaCertificates = checkedDevCa(settings.devCa);
    endpoints.pinnedKeys = checkedPinnedKeys(settings.pinnedKeys);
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
    registry.registerLazySingleton<HttpClient>(
        [ca = endpoints.extraCaCertificates, pins = endpoints.pinnedKeys] {
            return std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, ca, pins);
        });
    co_return;
}

} // namespace tolvane
