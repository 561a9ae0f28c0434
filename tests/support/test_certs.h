#pragma once

#include "core/network/qt_http_client.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <memory>
#include <vector>

namespace tolvane::test {

inline QString certPath(const QString& name) {
    return QStringLiteral(TOLVANE_TEST_CERTS_DIR "/") + name;
}

/// The throw-away test CA: trusted by test processes only.
inline QList<QSslCertificate> testCa() {
    return QSslCertificate::fromPath(certPath(QStringLiteral("ca.pem")));
}

/// A client that trusts the test CA and is never destroyed, as in the app: its network manager must outlive
/// every reply and connection still being torn down when the last test ends.
inline std::shared_ptr<QtHttpClient> keptTestClient(QtHttpClient::Limits limits = {}) {
    // Held through a static pointer, so the clients stay reachable (no leak is reported) and are never freed.
    static auto* const kept = new std::vector<std::shared_ptr<QtHttpClient>>;
    kept->push_back(std::make_shared<QtHttpClient>(limits, testCa()));
    return kept->back();
}

} // namespace tolvane::test
