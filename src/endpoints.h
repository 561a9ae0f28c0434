#pragma once

#include "build_settings.h"
#include "core/network/connectivity_checker.h"
#include "core/network/qt_http_client.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>

namespace tolvane {

/// Where the app's components point, as plain values. The app makes them from its build settings; tests
/// point them at loopback.
struct Endpoints {
    QString loginHost;
    QList<ProbeTarget> probeTargets;
    std::chrono::milliseconds probeTimeout = TcpConnectivityChecker::kDefaultTimeout;
    QList<QSslCertificate> extraCaCertificates;
    /// SHA-256 digests of the pinned SubjectPublicKeyInfos; empty when nothing is pinned.
    QList<QByteArray> pinnedKeys;
    /// How long a prepared connection's handshake may take (QtHttpClient::Limits::prepareWithin).
    std::chrono::milliseconds prepareWithin = QtHttpClient::Limits{}.prepareWithin;
    /// What the rate of prepared connections is measured by: the steady clock, or a suite's own.
    SteadyClock clock = [] { return std::chrono::steady_clock::now(); };

    /// Checks every setting; throws std::invalid_argument whose text starts with the setting's name.
    static Endpoints from(const BuildSettings& settings);
};

} // namespace tolvane
