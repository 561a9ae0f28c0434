#include "core/network/connectivity_checker.h"

#include "core/async/wakeup.h"
#include "core/network/network_log.h"

#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>
#include <vector>

namespace tolvane {
namespace {

// One probe; static so that it holds nothing of the checker.
QCoro::Task<bool> probe(ProbeTarget target, std::chrono::milliseconds timeout) {
    QTcpSocket socket;
    // The question is whether this device reaches the target itself, so never through a proxy.
    socket.setProxy(QNetworkProxy::NoProxy);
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
    if (connected) {
        qCDebug(lcNetwork).noquote() << "probe" << target.address.toString() << target.port << "connected";
    } else {
        qCDebug(lcNetwork).noquote() << "probe" << target.address.toString() << target.port
                                     << "did not connect:" << socket.errorString();
    }
    socket.abort();
    co_return connected;
}

} // namespace

QList<ProbeTarget> parseProbeTargets(QStringView text) {
    QList<ProbeTarget> targets;
    // Separated as a build names them, by ';' or ',' (CMake reads a ';' as a list separator).
    static const QRegularExpression kSeparators(QStringLiteral("[;,]"));
    for (const auto entry : text.split(kSeparators, Qt::SkipEmptyParts)) {
        const auto refuse = [&] {
            return std::invalid_argument("probe target is not ip:port or [ipv6]:port: " +
                                         entry.toString().toStdString());
        };
        // An IPv6 address is written in brackets, as in a URL: its own colons would hide the port's.
        QStringView addressText;
        QStringView portText;
        if (entry.startsWith(u'[')) {
            const auto close = entry.indexOf(u']');
            if (close < 0 || entry.mid(close + 1, 1) != u":") {
                throw refuse();
            }
            addressText = entry.mid(1, close - 1);
            portText = entry.mid(close + 2);
        } else {
            const auto colon = entry.indexOf(u':');
            if (colon < 0 || entry.lastIndexOf(u':') != colon) {
                throw refuse();
            }
            addressText = entry.left(colon);
            portText = entry.mid(colon + 1);
        }
        bool portOk = false;
        const auto port = portText.toUShort(&portOk);
        const QHostAddress address(addressText.toString());
        const bool bracketed = entry.startsWith(u'[');
        // Port 0 is "any port" to a listener: it names nothing to connect to.
        if (!portOk || port == 0 || address.isNull() ||
            bracketed != (address.protocol() == QAbstractSocket::IPv6Protocol)) {
            throw refuse();
        }
        targets.append({address, port});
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
