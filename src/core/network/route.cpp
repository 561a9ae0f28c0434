/*
 * Works out how an origin is reached and translates that into settings of Qt requests and
 * connections. plan() waits for the proxy lookup and then, for a direct host, for an address race
 * that it starts or finds kept by origin; the resulting Route is applied to a request or used to
 * open a connection ahead of it. The forget functions drop kept entries, so that the next plan()
 * starts over.
 */
#include "core/network/route.h"

#include "core/network/address_race.h"
#include "core/network/network_log.h"
#include "core/network/origin.h"
#include "core/network/reply_wait.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace tolvane {

// Only the host is exchanged: scheme, port, path and query stay as they are.
QUrl Route::connectUrl(const QUrl& url) const {
    if (!address) {
        return url;
    }
    QUrl copy = url;
    copy.setHost(address->toString());
    return copy;
}

void Route::applyTo(QNetworkRequest& request, const QUrl& url, bool pinned) const {
    request.setUrl(connectUrl(url));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, speaksHttp2(pinned));
    if (address) {
        request.setPeerVerifyName(url.host());
        // Qt would otherwise write the address from the URL as Host. The authority keeps an
        // explicit port but loses the user info: a URL with a user name and port 8443 gives
        // host:8443.
        request.setRawHeader("Host", url.authority(QUrl::FullyEncoded | QUrl::RemoveUserInfo).toUtf8());
    } else {
        // What a route to an address set, where the request follows another route now: the name serves.
        request.setPeerVerifyName({});
        // A null value removes the header, and Qt then derives it from the URL.
        request.setRawHeader("Host", {});
    }
}

void Route::prepare(QNetworkAccessManager& manager, const QUrl& url, QSslConfiguration ssl,
                    bool pinned) const {
    // The protocols a request along this route offers, so that the request takes this connection as its own.
    ssl.setAllowedNextProtocols(
        speaksHttp2(pinned)
            ? QList<QByteArray>{QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1}
            : QList<QByteArray>{QSslConfiguration::NextProtocolHttp1_1});
    if (address) {
        // The last argument is the name the certificate is checked against, the same one that
        // applyTo() sets on the request.
        manager.connectToHostEncrypted(address->toString(), portOf(url), ssl, url.host());
    } else {
        manager.connectToHostEncrypted(url.host(), portOf(url), ssl);
    }
}

RoutePlanner::RoutePlanner(SystemProxies proxies, std::chrono::milliseconds lifetime,
                           AddressConnector connector)
    : m_proxies(std::move(proxies)), m_lifetime(lifetime), m_connector(std::move(connector)) {}

RoutePlanner::~RoutePlanner() = default;

// An empty optional means that there is no plan and nothing should be sent; a Route without an
// address is a valid plan that connects by name or through the proxy. Both waits share one
// deadline: of 10 s, a proxy lookup of 4 s leaves 6 s for the race.
QCoro::Task<std::optional<Route>> RoutePlanner::plan(QUrl url, QDeadlineTimer deadline) {
    if (!co_await knownBefore(m_proxies.resolve(url), deadline)) {
        m_proxies.overdue(url);
        qCWarning(lcNetwork).noquote()
            << "the platform's proxy lookup for" << originKey(url) << "has not answered in time";
        co_return std::nullopt;
    }
    // A finished wait does not yet mean a decision, so this is asked before isDirect().
    if (!m_proxies.decided(url)) {
        qCWarning(lcNetwork).noquote() << "the platform's proxy lookup for" << originKey(url)
                                       << "still hangs, and no earlier decision is kept";
        co_return std::nullopt;
    }
    if (!m_proxies.isDirect(url)) {
        co_return Route{}; // the proxy connects for us
    }
    const QString key = originKey(url);
    auto kept = m_routes.find(key);
    if (kept != m_routes.end() && kept->expires.hasExpired()) {
        m_routes.erase(kept);
        kept = m_routes.end();
    }
    if (kept == m_routes.end()) {
        // The future is kept, not its result, so a second plan() for the origin joins a race still
        // running. The lifetime counts from the start of the race.
        kept = m_routes.insert(
            key, {raceAddresses(url.host(), portOf(url), m_connector), QDeadlineTimer(m_lifetime)});
    }
    // Copied out of the hash before suspending: while this waits, another plan() or a forget may
    // change m_routes and invalidate the iterator.
    const QFuture<std::optional<QHostAddress>> address = kept->address;
    if (!co_await knownBefore(QFuture<void>(address), deadline)) {
        // Otherwise the next plan() would wait for the same overdue race again.
        forgetAddress(url);
        co_return std::nullopt;
    }
    const Route route{address.result()};
    if (route.address) {
        // Qt asks for a proxy by the URL it connects to, which now holds the address, so the
        // direct decision made for the name must cover that URL too.
        m_proxies.keepDirect(route.connectUrl(url));
    }
    co_return route;
}

void RoutePlanner::forgetAddress(const QUrl& url) {
    m_routes.remove(originKey(url));
}

void RoutePlanner::forget(const QUrl& url) {
    forgetAddress(url);
    m_proxies.forget(url);
}

// A plan() already waiting for a race holds its own copy of the future and still returns that
// result.
void RoutePlanner::forgetAll() {
    qCDebug(lcNetwork) << "the network changed: every route is planned anew";
    m_routes.clear();
    m_proxies.forgetAll();
}

} // namespace tolvane
