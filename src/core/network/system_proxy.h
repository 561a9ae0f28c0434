#pragma once

#include "core/network/network_platform.h"
#include "core/network/proxy_rules.h"

#include <QFuture>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>

#include <functional>
#include <memory>

namespace tolvane {

/// The proxies for the HTTP client: the environment's (proxy_rules.h), and otherwise the platform's own
/// settings (libproxy on Linux desktops, the system's proxy settings on phones). One decision for everything
/// that connects to an origin: a prepared connection is asked about as the request it is made for.
///
/// The platform's answer may take seconds (a PAC script, WPAD), and Qt asks for it synchronously on the
/// thread that sends the request. So it is looked up ahead, off that thread (platformLookups()), by
/// resolve(), and kept until forgotten; proxiesFor() only reads what resolve() found. A lookup that ran past
/// a caller's deadline (overdue()) is not asked again until it returns: asking again would only queue
/// behind it. Meanwhile the origin's last decision serves, where one was made. Each lookup belongs to the
/// network it started on: once forgetAll() has told of a new one, a lookup that still hangs neither holds up
/// the new network's nor decides for it when it returns. Copies share what they know.
class SystemProxies {
public:
    explicit SystemProxies(
        EnvironmentReader environment = [](const char* name) { return qgetenv(name); },
        PlatformProxyLookup platform = &QNetworkProxyFactory::systemProxyForQuery);

    /// Makes the proxies for url's origin ready for proxiesFor(): finished at once when the environment
    /// decides or the platform's answer is kept, else when a lookup has kept it. Finished at once, too,
    /// where the origin's lookup is overdue: with the origin's last decision in force where there is one,
    /// else with none (decided() is false).
    QFuture<void> resolve(const QUrl& url);

    /// Whether the proxies for url's origin are decided (the environment's, or an answer kept).
    [[nodiscard]] bool decided(const QUrl& url) const;
    /// The lookup for url's origin ran past a caller's deadline: it is not asked again until it returns.
    void overdue(const QUrl& url);

    /// The proxies resolve() made ready; for an origin it has not resolved, an unusable proxy, so that
    /// nothing is sent rather than sent around the platform's proxy.
    [[nodiscard]] QList<QNetworkProxy> proxiesFor(const QUrl& url) const;
    [[nodiscard]] bool isDirect(const QUrl& url) const;

    /// url names by its address a host whose requests go direct: it goes direct too, whatever no_proxy says
    /// of the address.
    void keepDirect(const QUrl& url);

    /// Drops the decision for url's origin: the next resolve() asks anew (or, while the origin's lookup is
    /// overdue, takes that decision again).
    void forget(const QUrl& url);
    /// Drops every decision: the network changed.
    void forgetAll();

private:
    struct Kept;
    EnvironmentReader m_environment;
    PlatformProxyLookup m_platform;
    /// Shared with the lookups on the thread pool, which may end after the last copy of this is gone.
    std::shared_ptr<Kept> m_kept;
};

/// Qt's face of SystemProxies: what a manager asks before each connection.
class SystemProxyFactory final : public QNetworkProxyFactory {
public:
    explicit SystemProxyFactory(SystemProxies proxies) : m_proxies(std::move(proxies)) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return m_proxies.proxiesFor(query.url());
    }

private:
    SystemProxies m_proxies;
};

} // namespace tolvane
