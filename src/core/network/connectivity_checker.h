#pragma once

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>

#include <chrono>
#include <memory>

namespace tolvane {

/// Answers whether the internet can be reached. Never fails.
class ConnectivityChecker {
public:
    virtual ~ConnectivityChecker() = default;
    virtual QCoro::Task<bool> hasConnection() = 0;
};

struct ProbeTarget {
    QHostAddress address;
    quint16 port = 53;
};

/// Parses "ip:port;ip:port;..." (IPv4 literals, or IPv6 ones in brackets; ";" or "," between them); throws
/// std::invalid_argument on a malformed entry.
QList<ProbeTarget> parseProbeTargets(QStringView text);

/// Probes every target with a TCP connection at once and answers when all have ended: yes when at least
/// one connected. A connection that opens is closed again at once.
class TcpConnectivityChecker final : public ConnectivityChecker {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10'000};

    TcpConnectivityChecker(QList<ProbeTarget> targets, std::chrono::milliseconds timeout);

    QCoro::Task<bool> hasConnection() override;

private:
    QList<ProbeTarget> m_targets;
    std::chrono::milliseconds m_timeout;
};

} // namespace tolvane
