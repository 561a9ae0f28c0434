#pragma once

#include "core/di/service_locator.h"
#include "core/network/connectivity_checker.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSslCertificate>

#include <chrono>

namespace tolvane {

/// The program-wide service registry.
inline ServiceLocator& sl() {
    return ServiceLocator::instance();
}

/// The build settings as they were compiled in, still as text. Nothing but start-up reads them.
struct BuildSettings {
    QString loginHost;    // TOLVANE_LOGIN_HOST
    QString probeTargets; // TOLVANE_PROBE_TARGETS
    QString devCa;        // TOLVANE_DEV_CA
    QString pinnedKeys;   // TOLVANE_PINNED_KEYS

    /// Defined by the settings library the executable links (tolvane_settings for the app).
    static BuildSettings compiledIn();
};

/// Where the app's components point, as plain values. The app makes them from its build settings; tests
/// point them at loopback.
struct Endpoints {
    QString loginHost;
    QList<ProbeTarget> probeTargets;
    std::chrono::milliseconds probeTimeout = TcpConnectivityChecker::kDefaultTimeout;
    QList<QSslCertificate> extraCaCertificates;
    /// SHA-256 digests of the pinned SubjectPublicKeyInfos; empty when nothing is pinned.
    QList<QByteArray> pinnedKeys;

    /// Checks every setting; throws std::invalid_argument whose text starts with the setting's name.
    static Endpoints from(const BuildSettings& settings);
};

/// Registers a recipe for every component in sl() and builds nothing. Fails (and changes nothing) when run a
/// second time, or when a build setting is malformed: then no component is registered at all.
QCoro::Task<> init();
QCoro::Task<> init(BuildSettings settings);
QCoro::Task<> init(Endpoints endpoints);

} // namespace tolvane
