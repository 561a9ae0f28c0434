#pragma once

#include <QFuture>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace tolvane {

/// A name's addresses in the order they are tried: the system's order, with the address families taking
/// turns from the system's first (RFC 8305, section 4).
QList<QHostAddress> interleavedByFamily(const QList<QHostAddress>& addresses);

/// Which address of a host to connect to, where the system's first choice does not answer.
///
/// Qt 6.4 connects a name's addresses one after another and gives each 30 s, so a network whose IPv6 leads
/// nowhere costs a login half a minute. Here the addresses race as RFC 8305 has them: a TCP connect to the
/// first; the next one kStagger later, or at once when one fails; the first to connect wins and the others
/// are dropped. The winner is kept for the host and port until forget(), so the race costs one connection
/// per host, not one per request.
class AddressRoutes {
public:
    static constexpr std::chrono::milliseconds kStagger{250};
    /// After this long the race gives up, and the host is reached as the system orders its addresses.
    static constexpr std::chrono::milliseconds kPatience{10'000};

    /// The address to connect to instead of host; nothing when the system's first address answered first
    /// (or there is nothing to choose: host is an address, names one address, cannot be resolved, or none
    /// answered in time). Finished at once when the answer is kept. Call on the thread that owns the caller.
    QFuture<std::optional<QHostAddress>> routeTo(const QString& host, quint16 port);

    /// Drops what routeTo() kept for host and port: the next call races again (after a request that failed
    /// on the way there, say, or on another network).
    void forget(const QString& host, quint16 port);

private:
    QHash<QString, QFuture<std::optional<QHostAddress>>> m_routes; ///< by host and port
};

} // namespace tolvane
