#pragma once

#include "support/test_paths.h"

#include <QFile>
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

/// The pins make-certs computed with the openssl CLI, independently of the client: "server", "ca" and
/// "ed25519". Empty when there is no such pin.
inline QByteArray pinOf(const char* name) {
    QFile file(certPath(QStringLiteral("pins")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(QByteArray(name) + ' ')) {
            return QByteArray::fromBase64(line.mid(line.indexOf(' ') + 1).trimmed());
        }
    }
    return {};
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
