#pragma once

#include "injection_container.h"
#include "support/test_certs.h"

#include <QHostAddress>

#include <chrono>

namespace tolvane::test {

/// The app's endpoints pointed at a test peer on loopback: it is the login host and the one connectivity
/// probe, the probe gives up after 2 s, and the test CA is trusted.
inline Endpoints loopbackEndpoints(const QString& host, quint16 port) {
    Endpoints endpoints;
    endpoints.loginHost = host;
    endpoints.probeTargets = QList<ProbeTarget>{{QHostAddress(QHostAddress::LocalHost), port}};
    endpoints.probeTimeout = std::chrono::seconds(2);
    endpoints.extraCaCertificates = testCa();
    return endpoints;
}

} // namespace tolvane::test
