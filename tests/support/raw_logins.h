#pragma once

#include <QByteArray>
#include <QSslSocket>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace tolvane::test {

// Raw HTTPS exchanges with the bundled service from loopback source addresses of their own: what its
// attack and instance suites send as a hostile or a busy client would.

/// A TLS connection to the service from a loopback source address of its own.
std::unique_ptr<QSslSocket> connectFrom(const QString& source, quint16 port,
                                        QSsl::SslProtocol protocol = QSsl::SecureProtocols);

struct RawAnswer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

RawAnswer parseAnswer(const QByteArray& raw);
QByteArray headerOf(const RawAnswer& answer, const QByteArray& name);
/// A login request that closes its connection after the answer.
QByteArray loginRequest(const QString& username, const QString& password);

/// What an attack writes next, given how many bytes it has sent; nothing once it is done.
using Attack = std::function<QByteArray(qint64 sent)>;

/// Sends raw bytes (generated lazily, so an attack's megabytes are never held at once) and reads until the
/// service closes: the answer it gave, if any.
RawAnswer exchange(QSslSocket& socket, const Attack& next);
/// Sends one request, whole, and reads the answer.
RawAnswer exchangeOnce(QSslSocket& socket, const QByteArray& request);
RawAnswer rawLogin(const QString& source, quint16 port, const QString& username, const QString& password);

struct Attempt {
    QString source;
    QString username;
    QString password;
    quint16 port = 0; ///< where it goes, when not the port all go to
};

/// Every attempt on a connection of its own, all at once: the connections are made ten at a time (as many
/// handshakes at once as a short deadline allows), then the requests are written together and every answer
/// is read to the close. A status of 0 is a connection the service closed without an answer.
std::vector<RawAnswer> loginsAtOnce(quint16 port, const std::vector<Attempt>& attempts);

/// Each source signs in logins times on one kept connection of its own, all at once: source i's login n is
/// to accounts[(i + n) % size], with password. The statuses, in the order they came.
std::vector<int> keptLogins(quint16 port, const QStringList& sources, int logins, const QStringList& accounts,
                            const QString& password);

int countOf(const std::vector<RawAnswer>& answers, int status);

} // namespace tolvane::test
