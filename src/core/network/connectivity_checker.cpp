#include "core/network/connectivity_checker.h"

#include "core/async/wakeup.h"

#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>
#include <vector>

namespace tolvane {
namespace {

// One probe; static so that it holds nothing of the checker.
QCoro::Task<bool> probe(ProbeTarget target, std::chrono::milliseconds timeout) {
    QTcpSocket socket;
    {
        enum class Ending { Settled, TimedOut };
        Wakeup<Ending> wakeup;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, wakeup.context(), [&] { wakeup.wake(Ending::TimedOut); });
        QObject::connect(&socket, &QAbstractSocket::stateChanged, wakeup.context(),
                         [&](QAbstractSocket::SocketState state) {
                             if (state == QAbstractSocket::ConnectedState ||
                                 state == QAbstractSocket::UnconnectedState) {
                                 wakeup.wake(Ending::Settled);
                             }
                         });
        socket.connectToHost(target.address, target.port);
        if (socket.state() != QAbstractSocket::ConnectedState &&
            socket.state() != QAbstractSocket::UnconnectedState) {
            timer.start(timeout);
            // Resumed from the event loop, so the socket is never aborted or destroyed inside its own signal.
            co_await wakeup;
        }
    }
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return connected;
}

} // namespace

QList<ProbeTarget> parseProbeTargets(QStringView text) {
    QList<ProbeTarget> targets;
    for (const auto entry : text.split(u';', Qt::SkipEmptyParts)) {
        const auto colon = entry.lastIndexOf(u':');
        bool portOk = false;
        const auto port = colon < 0 ? 0 : entry.mid(colon + 1).toUShort(&portOk);
        const QHostAddress address(entry.left(colon).toString());
        if (!portOk || address.isNull()) {
            throw std::invalid_argument("probe target is not ip:port: " + entry.toString().toStdString());
        }
        targets.append({address, static_cast<quint16>(port)});
    }
    return targets;
}

TcpConnectivityChecker::TcpConnectivityChecker(QList<ProbeTarget> targets, std::chrono::milliseconds timeout)
    : m_targets(std::move(targets)), m_timeout(timeout) {}

QCoro::Task<bool> TcpConnectivityChecker::hasConnection() {
    // Tasks start at once, so all probes run together; the answer waits for every one of them.
    std::vector<QCoro::Task<bool>> probes;
    probes.reserve(m_targets.size());
    for (const auto& target : m_targets) {
        probes.push_back(probe(target, m_timeout));
    }
    bool anyConnected = false;
    for (auto& running : probes) {
        anyConnected = (co_await running) || anyConnected;
    }
    co_return anyConnected;
}

} // namespace tolvane
