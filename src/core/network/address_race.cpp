/*
 * Finds out which of a host's addresses accepts a TCP connection, and answers through a future. A
 * heap-allocated object looks the name up, reorders the addresses and opens sockets one by one,
 * each start prompted by a timer or by an earlier failure. Every outcome meets in finish(), which
 * answers once and schedules the object's deletion. It all runs by callbacks on the calling
 * thread, which therefore needs a running event loop.
 */
#include "core/network/address_race.h"

#include "core/network/network_log.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QPromise>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <vector>

namespace tolvane {
namespace {

/// One race: lives on the event loop from the lookup to the first connect, then deletes itself.
class Race final : public QObject {
public:
    Race(quint16 port, QPromise<std::optional<QHostAddress>> promise)
        : m_port(port), m_promise(std::move(promise)) {
        m_promise.start();
        m_stagger.setSingleShot(true);
        connect(&m_stagger, &QTimer::timeout, this, &Race::startNext);
        // Started before the lookup, so time spent resolving the name counts against the limit
        // too.
        QTimer::singleShot(AddressRace::kPatience, this, [this] { finish(std::nullopt); });
    }

    void run(const QString& host) {
        QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) { resolved(info); });
    }

private:
    void resolved(const QHostInfo& info) {
        m_system = info.addresses();
        // A failed lookup ends here as well, with an empty list.
        if (m_system.size() < 2) {
            finish(std::nullopt);
            return;
        }
        m_order = interleavedByFamily(m_system);
        startNext();
    }

    void startNext() {
        // Nothing is left to start, but earlier attempts may still connect, so the race stays
        // open.
        if (m_next == m_order.size()) {
            return;
        }
        const QHostAddress address = m_order.at(m_next++);
        auto* socket = new QTcpSocket(this);
        socket->setProxy(QNetworkProxy::NoProxy);
        m_running.push_back(socket);
        // Queued: finish() aborts this very socket, which is not done inside its own signal.
        connect(
            socket, &QTcpSocket::connected, this, [this, address] { finish(address); }, Qt::QueuedConnection);
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
            std::erase(m_running, socket);
            socket->deleteLater();
            if (m_next == m_order.size() && m_running.empty()) {
                finish(std::nullopt);
            } else {
                startNext();
            }
        });
        socket->connectToHost(address, m_port);
        // Restarts a timer already running: if the first address fails at 100 ms, the second
        // starts then and the third at 350 ms, not 250.
        m_stagger.start(AddressRace::kStagger);
    }

    void finish(std::optional<QHostAddress> winner) {
        // Another connect may already be queued, or the patience timer may fire, before the
        // deferred deletion happens; a second answer must not follow.
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_stagger.stop();
        if (winner && !m_system.isEmpty() && *winner == m_system.first()) {
            winner.reset(); // the system's own first choice: the name serves as it is
        }
        if (winner) {
            qCInfo(lcNetwork).noquote() << "the first address did not answer in time; connecting to"
                                        << winner->toString() << "instead";
        }
        for (QTcpSocket* socket : m_running) {
            // Disconnected first, so that nothing the abort emits can reach the error handler,
            // which erases from the list being walked.
            socket->disconnect(this);
            socket->abort();
        }
        m_promise.addResult(winner);
        m_promise.finish();
        deleteLater();
    }

    quint16 m_port;
    QPromise<std::optional<QHostAddress>> m_promise;
    QList<QHostAddress> m_system;
    QList<QHostAddress> m_order;
    qsizetype m_next = 0;
    std::vector<QTcpSocket*> m_running;
    QTimer m_stagger;
    bool m_finished = false;
};

} // namespace

QList<QHostAddress> interleavedByFamily(const QList<QHostAddress>& addresses) {
    if (addresses.isEmpty()) {
        return {};
    }
    const auto firstFamily = addresses.first().protocol();
    QList<QHostAddress> same;
    QList<QHostAddress> other;
    for (const auto& address : addresses) {
        (address.protocol() == firstFamily ? same : other).append(address);
    }
    QList<QHostAddress> order;
    order.reserve(addresses.size());
    // The longer family's remainder follows in its own order: A1 A2 A3 B1 becomes A1 B1 A2 A3.
    for (qsizetype i = 0; i < same.size() || i < other.size(); ++i) {
        if (i < same.size()) {
            order.append(same.at(i));
        }
        if (i < other.size()) {
            order.append(other.at(i));
        }
    }
    return order;
}

QFuture<std::optional<QHostAddress>> raceAddresses(const QString& host, quint16 port) {
    QPromise<std::optional<QHostAddress>> promise;
    auto future = promise.future();
    // A literal address gets a future that is already finished, with no lookup or socket.
    if (!QHostAddress(host).isNull()) {
        promise.start();
        promise.addResult(std::nullopt);
        promise.finish();
    } else {
        (new Race(port, std::move(promise)))->run(host);
    }
    return future;
}

} // namespace tolvane
