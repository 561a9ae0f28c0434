#pragma once

#include "support/test_paths.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>

#include <memory>

namespace tolvane::test {

inline QString certPath(const QString& name) {
    return testCertsDir() + u'/' + name;
}

/// The throw-away test CA: trusted by test processes only.
inline QList<QSslCertificate> testCa() {
    return QSslCertificate::fromPath(certPath(QStringLiteral("ca.pem")));
}

/// A raw TLS socket that trusts the test CA and offers only protocol, not yet connected.
inline std::unique_ptr<QSslSocket> testCaSocket(QSsl::SslProtocol protocol = QSsl::SecureProtocols) {
    auto socket = std::make_unique<QSslSocket>();
    auto ssl = socket->sslConfiguration();
    ssl.addCaCertificates(testCa());
    ssl.setProtocol(protocol);
    socket->setSslConfiguration(ssl);
    return socket;
}

} // namespace tolvane::test
