#pragma once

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

} // namespace tolvane::test
