#pragma once

#include "core/di/service_locator.h"
#include "core/network/connectivity_checker.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSslCertificate>

#include <optional>

namespace tolvane {

/// The program-wide service registry.
inline ServiceLocator& sl() {
    return ServiceLocator::instance();
}

/// Where the app's components point. The app always uses the built-in values; tests point them at loopback.
struct Endpoints {
    QString loginHost;
    /// nullopt: the process's one shared checker with the built-in targets and its 10 s time-out.
    std::optional<QList<ProbeTarget>> probeTargets;
    std::chrono::milliseconds probeTimeout = TcpConnectivityChecker::kDefaultTimeout;
    QList<QSslCertificate> extraCaCertificates;

    /// The values fixed at build time (and the dev CA in dev builds).
    static Endpoints builtIn();
};

/// Registers a recipe for every component in sl() and builds nothing. Fails (and changes nothing) when run a
/// second time.
QCoro::Task<> init(Endpoints endpoints = Endpoints::builtIn());

} // namespace tolvane
