#pragma once

#include "core/network/qt_http_client.h"
#include "support/test_paths.h"

#include <QList>
#include <QSslCertificate>
#include <QSslSocket>
#include <QString>

#include <memory>
#include <vector>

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

/// A client that trusts the test CA and is never destroyed, as in the app: its network manager must outlive
/// every reply and connection still being torn down when the last test ends.
/// Keeps a client until the process ends, as the app's registry does.
inline void keepForever(std::shared_ptr<QtHttpClient> client) {
    // Held through a static pointer, so the clients stay reachable (no leak is reported) and are never freed.
    static auto* const kept = new std::vector<std::shared_ptr<QtHttpClient>>;
    kept->push_back(std::move(client));
}

inline std::shared_ptr<QtHttpClient> keptTestClient(QtHttpClient::Limits limits = {}) {
    auto client = std::make_shared<QtHttpClient>(limits, testCa());
    keepForever(client);
    return client;
}

} // namespace tolvane::test
