#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tolvane {

class NetworkWatch;

/// The platform's own proxy settings for a query (desktop settings, a PAC script, WPAD): may take seconds.
using PlatformProxyLookup = std::function<QList<QNetworkProxy>(const QNetworkProxyQuery& query)>;

/// How the address race reaches the network: a name's addresses in the system's order, and TCP connects.
/// Each reports from the event loop, never inside a signal of its own, so that the race may drop what it
/// started as soon as it hears.
struct AddressConnector {
    using Resolved = std::function<void(QList<QHostAddress> addresses)>;
    /// Looks host up; resolved runs once, unless context is gone first.
    std::function<void(const QString& host, QObject* context, Resolved resolved)> lookup;
    using Done = std::function<void(bool connected)>;
    /// Starts a TCP connect; done runs once, unless the returned handle is dropped first, which ends the
    /// attempt.
    std::function<std::unique_ptr<QObject>(const QHostAddress& address, quint16 port, Done done)> connect;

    /// The system's resolver and real sockets.
    static AddressConnector system();
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

/// What the HTTP client asks of the platform, in one place, so that a test can stand in for any of it.
struct NetworkPlatform {
    PlatformProxyLookup proxies = &QNetworkProxyFactory::systemProxyForQuery;
    AddressConnector connector = AddressConnector::system();
    /// What the preparation rate is measured by.
    SteadyClock clock = [] { return std::chrono::steady_clock::now(); };
    /// Tells of network changes; the client hears none without one.
    std::shared_ptr<NetworkWatch> watch;
};

} // namespace tolvane
