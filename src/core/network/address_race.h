#pragma once

#include "core/network/network_platform.h"

#include <QFuture>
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
/// are dropped. Gives the address to connect to instead of host; nothing when the system's first address
/// answered first (or there is nothing to choose: host is an address, names one address, cannot be
/// resolved, or none answered within kPatience). Call on the thread that will read the answer.
namespace AddressRace {
inline constexpr std::chrono::milliseconds kStagger{250};
inline constexpr std::chrono::milliseconds kPatience{10'000};
/// How a connector reports an attempt: done(connected) from the event loop, unless attempt is gone by then.
void reportFromTheEventLoop(QObject* attempt, const AddressConnector::Done& done, bool connected);
} // namespace AddressRace

QFuture<std::optional<QHostAddress>>
raceAddresses(const QString& host, quint16 port,
              const AddressConnector& connector = AddressConnector::system());

} // namespace tolvane
