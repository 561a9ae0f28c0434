#include "support/raw_logins.h"

#include "features/login/data/datasources/login_answer.h"
#include "support/test_certs.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace tolvane::test {
namespace {

const QByteArray kPath = "/quarnel/login.php";

} // namespace

std::unique_ptr<QSslSocket> connectFrom(const QString& source, quint16 port, QSsl::SslProtocol protocol) {
    auto socket = testCaSocket(protocol);
    socket->bind(QHostAddress(source), 0);
    socket->connectToHostEncrypted(u"127.0.0.1"_s, port);
    return socket;
}

RawAnswer parseAnswer(const QByteArray& raw) {
    RawAnswer answer;
    const auto end = raw.indexOf("\r\n\r\n");
    answer.head = raw.left(end);
    answer.body = end < 0 ? QByteArray() : raw.mid(end + 4);
    answer.status = raw.split(' ').value(1).toInt();
    return answer;
}

QByteArray headerOf(const RawAnswer& answer, const QByteArray& name) {
    for (const QByteArray& line : answer.head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':')) {
            return line.mid(line.indexOf(':') + 1).trimmed();
        }
    }
    return {};
}

QByteArray loginRequest(const QString& username, const QString& password) {
    const QByteArray body = encodeLoginRequest(username, password).toUtf8();
    return "POST " + kPath +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

RawAnswer exchange(QSslSocket& socket, const Attack& next) {
    if (!socket.waitForEncrypted(10'000)) {
        return {};
    }
    QByteArray received;
    qint64 sent = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    bool writing = true;
    while (socket.state() == QAbstractSocket::ConnectedState && elapsed.elapsed() < 30'000) {
        if (writing && socket.bytesToWrite() < qint64{256} * 1024) {
            const QByteArray chunk = next(sent);
            writing = !chunk.isEmpty();
            socket.write(chunk);
            sent += chunk.size();
        }
        socket.waitForReadyRead(writing ? 1 : 20);
        received += socket.readAll();
    }
    received += socket.readAll();
    return parseAnswer(received);
}

RawAnswer exchangeOnce(QSslSocket& socket, const QByteArray& request) {
    return exchange(socket, [&](qint64 sent) { return sent == 0 ? request : QByteArray(); });
}

RawAnswer rawLogin(const QString& source, quint16 port, const QString& username, const QString& password) {
    auto socket = connectFrom(source, port);
    return exchangeOnce(*socket, loginRequest(username, password));
}

std::vector<RawAnswer> loginsAtOnce(quint16 port, const std::vector<Attempt>& attempts) {
    std::vector<std::unique_ptr<QSslSocket>> sockets;
    std::vector<QByteArray> received(attempts.size());
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        sockets.push_back(connectFrom(attempts[i].source, attempts[i].port != 0 ? attempts[i].port : port));
        QSslSocket* raw = sockets.back().get();
        QObject::connect(raw, &QSslSocket::readyRead, raw,
                         [raw, &received, i] { received[i] += raw->readAll(); });
        if (i % 10 == 9 || i + 1 == attempts.size()) {
            (void)QTest::qWaitFor(
                [&] {
                    return std::all_of(sockets.end() - static_cast<std::ptrdiff_t>(i % 10 + 1), sockets.end(),
                                       [](const auto& socket) { return socket->isEncrypted(); });
                },
                10'000);
        }
    }
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        sockets[i]->write(loginRequest(attempts[i].username, attempts[i].password));
    }
    (void)QTest::qWaitFor(
        [&] {
            return std::all_of(sockets.begin(), sockets.end(), [](const auto& socket) {
                return socket->state() == QAbstractSocket::UnconnectedState;
            });
        },
        60'000);
    std::vector<RawAnswer> answers;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        received[i] += sockets[i]->readAll();
        answers.push_back(parseAnswer(received[i]));
    }
    return answers;
}

std::vector<int> keptLogins(quint16 port, const QStringList& sources, int logins, const QStringList& accounts,
                            const QString& password) {
    struct Client {
        std::unique_ptr<QSslSocket> socket;
        QByteArray received;
        int sent = 0;
    };
    std::vector<Client> clients(static_cast<std::size_t>(sources.size()));
    std::vector<int> statuses;
    const auto request = [&](std::size_t i, int n) {
        QByteArray next = loginRequest(accounts[(static_cast<int>(i) + n) % accounts.size()], password);
        next.replace("Connection: close", "Connection: keep-alive");
        return next;
    };
    for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& client = clients[i];
        client.socket = connectFrom(sources[static_cast<qsizetype>(i)], port);
        QSslSocket* socket = client.socket.get();
        QObject::connect(socket, &QSslSocket::encrypted, socket,
                         [&, i, socket] { socket->write(request(i, clients[i].sent++)); });
        QObject::connect(socket, &QSslSocket::readyRead, socket, [&, i, socket] {
            Client& self = clients[i];
            self.received += socket->readAll();
            for (;;) {
                const auto end = self.received.indexOf("\r\n\r\n");
                if (end < 0) {
                    return;
                }
                const RawAnswer head = parseAnswer(self.received.left(end + 4));
                const qsizetype length = headerOf(head, "Content-Length").toLongLong();
                if (self.received.size() < end + 4 + length) {
                    return;
                }
                statuses.push_back(head.status);
                self.received.remove(0, end + 4 + length);
                if (self.sent < logins) {
                    socket->write(request(i, self.sent++));
                } else {
                    socket->disconnectFromHost();
                }
            }
        });
    }
    (void)QTest::qWaitFor([&] { return statuses.size() == clients.size() * std::size_t(logins); }, 120'000);
    return statuses;
}

int countOf(const std::vector<RawAnswer>& answers, int status) {
    return static_cast<int>(std::count_if(answers.begin(), answers.end(),
                                          [&](const RawAnswer& a) { return a.status == status; }));
}

} // namespace tolvane::test
