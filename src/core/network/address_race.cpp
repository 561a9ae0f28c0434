/*
 * Finds out which of a host's addresses accepts a TCP connection first, so the caller can connect
 * there when the system's first choice is slow or dead. raceAddresses hands the promise to a
 * self-owning Race, which looks the host up, alternates the address families and starts staggered
 * attempts through an AddressConnector. The future yields an address only when one other than the
 * first wins; in every other outcome it yields an empty optional, meaning the host name serves as
 * it is. Sockets opened here are only probes and are dropped when the race ends.
 */
#include "core/network/address_race.h"

#include "core/network/network_log.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QPointer>
#include <QPromise>
#include <QTcpSocket>
#include <QTimer>

#include <map>
#include <memory>
#include <utility>

namespace tolvane {
namespace {

/// One race: lives on the event loop from the lookup to the first connect, then deletes itself.
class Race final : public QObject {
public:
    Race(quint16 port, AddressConnector connector, QPromise<std::optional<QHostAddress>> promise)
        : m_port(port), m_connector(std::move(connector)), m_promise(std::move(promise)) {
        m_promise.start();
        m_stagger.setSingleShot(true);
        connect(&m_stagger, &QTimer::timeout, this, &Race::startNext);
        // Armed before the lookup, so the limit covers lookup and attempts together.
        QTimer::singleShot(AddressRace::kPatience, this, [this] { finish(std::nullopt); });
    }

    void run(const QString& host) {
        m_connector.lookup(host, this,
                           [this](QList<QHostAddress> addresses) { resolved(std::move(addresses)); });
    }

private:
    void resolved(QList<QHostAddress> addresses) {
        m_system = std::move(addresses);
        // With fewer than two addresses, or a failed lookup, there is nothing to choose between.
        if (m_system.size() < 2) {
            finish(std::nullopt);
            return;
        }
        m_order = interleavedByFamily(m_system);
        startNext();
    }

    // Starts one more attempt while earlier ones keep running. For A, B, C: A starts at once, B
    // after kStagger if A is silent; should B then fail, C starts immediately and the stagger
    // counts afresh.
    void startNext() {
        if (m_finished || m_next == m_order.size()) {
            return;
        }
        const qsizetype index = m_next++;
        const QHostAddress address = m_order.at(index);
        // The connector reports from the event loop, so an attempt dropped here is never inside a signal of
        // its own.
        m_running[index] = m_connector.connect(address, m_port, [this, index, address](bool connected) {
            if (connected) {
                finish(address);
                return;
            }
            m_running.erase(index);
            // The last failure ends the race early. If others are still running, startNext() has
            // nothing to start and the race waits for them or for the patience limit.
            if (m_next == m_order.size() && m_running.empty()) {
                finish(std::nullopt);
            } else {
                startNext();
            }
        });
        m_stagger.start(AddressRace::kStagger);
    }

    // The first call decides. Later ones, possible until deleteLater() takes effect, must not
    // touch the finished promise.
    void finish(std::optional<QHostAddress> winner) {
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
        m_running.clear(); // the others are dropped
        m_promise.addResult(winner);
        m_promise.finish();
        deleteLater();
    }

    quint16 m_port;
    AddressConnector m_connector;
    QPromise<std::optional<QHostAddress>> m_promise;
    QList<QHostAddress> m_system;
    QList<QHostAddress> m_order;
    qsizetype m_next = 0;
    // Keyed by position in m_order; erasing an entry destroys its attempt and thereby silences it.
    std::map<qsizetype, std::unique_ptr<QObject>> m_running;
    QTimer m_stagger;
    bool m_finished = false;
};

} // namespace

void AddressRace::reportFromTheEventLoop(QObject* attempt, const AddressConnector::Done& done,
                                         bool connected) {
    // Posted to the application, not to the attempt: whoever hears may drop the attempt, which is not done
    // inside an event or a signal of its own. Nothing runs for an attempt dropped before then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive = QPointer<QObject>(attempt), done, connected] {
            if (alive) {
                done(connected);
            }
        },
        Qt::QueuedConnection);
}

AddressConnector AddressConnector::system() {
    AddressConnector connector;
    connector.lookup = [](const QString& host, QObject* context, Resolved resolved) {
        QHostInfo::lookupHost(host, context, [resolved = std::move(resolved)](const QHostInfo& info) {
            resolved(info.addresses());
        });
    };
    connector.connect = [](const QHostAddress& address, quint16 port,
                           const Done& done) -> std::unique_ptr<QObject> {
        auto socket = std::make_unique<QTcpSocket>();
        socket->setProxy(QNetworkProxy::NoProxy);
        QTcpSocket* attempt = socket.get();
        // Shared by both signal handlers, so a socket that connects and later errors reports only
        // its first outcome.
        auto reported = std::make_shared<bool>(false);
        const auto report = [attempt, done, reported](bool connected) {
            if (!std::exchange(*reported, true)) {
                AddressRace::reportFromTheEventLoop(attempt, done, connected);
            }
        };
        QObject::connect(attempt, &QTcpSocket::connected, attempt, [report] { report(true); });
        QObject::connect(attempt, &QTcpSocket::errorOccurred, attempt, [report] { report(false); });
        socket->connectToHost(address, port);
        return socket;
    };
    return connector;
}

// Keeps the order within each family and lets the first address's family lead: 6a, 6b, 6c, 4a
// becomes 6a, 4a, 6b, 6c.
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

QFuture<std::optional<QHostAddress>> raceAddresses(const QString& host, quint16 port,
                                                   const AddressConnector& connector) {
    QPromise<std::optional<QHostAddress>> promise;
    // Taken before the promise is moved into the race.
    auto future = promise.future();
    // A literal IP address needs no lookup, so its future is already finished on return.
    if (!QHostAddress(host).isNull()) {
        promise.start();
        promise.addResult(std::nullopt);
        promise.finish();
    } else {
        (new Race(port, connector, std::move(promise)))->run(host);
    }
    return future;
}

} // namespace tolvane
