#pragma once

#include "core/network/system_proxy.h"

#include <QDeadlineTimer>
#include <QFuture>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace tolvane {

class NetworkWatch;

/// How requests reach an origin: through its proxy, to its name, or, where the system's first address did
/// not answer, to the address that did. The address is only where to connect: the request still names the
/// host (Host, SNI, the certificate check), as curl's --connect-to keeps the URL and changes only where the
/// socket goes.
struct Route {
    std::optional<QHostAddress> address;

    /// What Qt connects to: url, or url with the address as its host.
    [[nodiscard]] QUrl connectUrl(const QUrl& url) const;
    /// Aims request at url along this route, whatever route it was aimed along before. To an address, the
    /// request speaks HTTP/1.1: its Host header names the host, where Qt 6.4 would build HTTP/2's
    /// :authority from the address it connects to.
    void applyTo(QNetworkRequest& request, const QUrl& url) const;
    /// Opens a TLS connection along this route that a request applied the same way will take as its own.
    void prepare(QNetworkAccessManager& manager, const QUrl& url, QSslConfiguration ssl) const;
};

/// The one owner of the way to each origin: plans a route once (the proxy decision, then for a direct host
/// the address race), keeps it for a lifetime, and forgets it for one set of reasons: its lifetime ended,
/// forget() (a request that failed on the way, a preparation that failed, a raced route that answered
/// other than 2xx), or the network changed.
class RoutePlanner {
public:
    static constexpr std::chrono::minutes kLifetime{5};

    /// watch: where network changes are reported (the platform's when null).
    explicit RoutePlanner(SystemProxies proxies, NetworkWatch* watch = nullptr,
                          std::chrono::milliseconds lifetime = kLifetime);
    ~RoutePlanner();
    RoutePlanner(const RoutePlanner&) = delete;
    RoutePlanner& operator=(const RoutePlanner&) = delete;
    RoutePlanner(RoutePlanner&&) = delete;
    RoutePlanner& operator=(RoutePlanner&&) = delete;

    /// The route to url's origin, planned now or kept; nothing when planning runs past the deadline (the
    /// lookup that did is dropped, so the next plan asks again). Call on the thread that owns the planner.
    QCoro::Task<std::optional<Route>> plan(QUrl url, QDeadlineTimer deadline);

    void forget(const QUrl& url);
    void forgetAll();

    /// The proxies the routes were planned with, for the managers that send along them.
    [[nodiscard]] const SystemProxies& proxies() const { return m_proxies; }

private:
    void watchNetwork();

    struct Kept {
        QFuture<std::optional<QHostAddress>> address;
        QDeadlineTimer expires;
    };
    SystemProxies m_proxies;
    QPointer<NetworkWatch> m_watch;
    bool m_watching = false;
    std::chrono::milliseconds m_lifetime;
    QHash<QString, Kept> m_routes; ///< by originKey()
    /// The receiver of network changes: goes with the planner, and the connection with it.
    QObject m_context;
};

} // namespace tolvane
