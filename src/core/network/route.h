#pragma once

#include "core/network/network_platform.h"
#include "core/network/system_proxy.h"

#include <QDeadlineTimer>
#include <QFuture>
#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace tolvane {

/// How requests reach an origin: through its proxy, to its name, or, where the system's first address did
/// not answer, to the address that did. The address is only where to connect: the request still names the
/// host (Host, SNI, the certificate check), as curl's --connect-to keeps the URL and changes only where the
/// socket goes.
struct Route {
    std::optional<QHostAddress> address;

    /// What Qt connects to: url, or url with the address as its host.
    [[nodiscard]] QUrl connectUrl(const QUrl& url) const;
    /// Whether requests along this route may speak HTTP/2. Not to an address: its Host header names the
    /// host, where Qt 6.4 would build HTTP/2's :authority from the address it connects to. Not where keys
    /// are pinned: Qt 6.4 may send HTTP/2 request data before the check of a new connection has run.
    [[nodiscard]] bool speaksHttp2(bool pinned) const { return !pinned && !address; }
    /// Aims request at url along this route, whatever route it was aimed along before.
    void applyTo(QNetworkRequest& request, const QUrl& url, bool pinned) const;
    /// Opens a TLS connection along this route that a request applied the same way will take as its own.
    void prepare(QNetworkAccessManager& manager, const QUrl& url, QSslConfiguration ssl, bool pinned) const;
};

/// Plans the way to each origin once (the proxy decision, then for a direct host the address race), and
/// keeps it for a lifetime or until told to forget it (by ServiceWay, as an exchange's fate has it).
class RoutePlanner {
public:
    static constexpr std::chrono::minutes kLifetime{5};

    explicit RoutePlanner(SystemProxies proxies, std::chrono::milliseconds lifetime = kLifetime,
                          AddressConnector connector = AddressConnector::system());
    ~RoutePlanner();
    RoutePlanner(const RoutePlanner&) = delete;
    RoutePlanner& operator=(const RoutePlanner&) = delete;
    RoutePlanner(RoutePlanner&&) = delete;
    RoutePlanner& operator=(RoutePlanner&&) = delete;

    /// The route to url's origin, planned now or kept; nothing, with the reason logged, when planning runs
    /// past the deadline or the platform's proxy lookup for the origin is known to hang (SystemProxies).
    /// Call on the thread that owns the planner.
    QCoro::Task<std::optional<Route>> plan(QUrl url, QDeadlineTimer deadline);

    /// Forgets the raced address of url's origin: the next plan races again. The proxy decision stands.
    void forgetAddress(const QUrl& url);
    /// Forgets url's origin's route: its address and its proxy decision.
    void forget(const QUrl& url);
    void forgetAll();

    /// The proxies the routes were planned with, for the managers that send along them.
    [[nodiscard]] const SystemProxies& proxies() const { return m_proxies; }

private:
    struct Kept {
        QFuture<std::optional<QHostAddress>> address;
        QDeadlineTimer expires;
    };
    SystemProxies m_proxies;
    std::chrono::milliseconds m_lifetime;
    AddressConnector m_connector;
    QHash<QString, Kept> m_routes; ///< by originKey()
};

} // namespace tolvane
