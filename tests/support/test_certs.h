#pragma once

#include "core/network/qt_http_client.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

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
    return *new std::shared_ptr<QtHttpClient>(std::make_shared<QtHttpClient>(limits, testCa()));
}

} // namespace tolvane::test
