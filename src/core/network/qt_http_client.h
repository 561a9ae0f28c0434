#pragma once

#include "core/network/connection_preparation.h"
#include "core/network/http_client.h"
#include "core/network/managers.h"
#include "core/network/network_watch.h"
#include "core/network/route.h"
#include "core/network/system_proxy.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tolvane {
class KeyPinning;
} // namespace tolvane

namespace tolvane {

/// HttpClient on QNetworkAccessManager: the platform's certificate checks, kept-alive connections,
/// 307/308 redirects to the same origin only (at most 5), bounds on silence, total time and answer size, and
/// nothing kept from one request to the next (no cookies, cache or reused credentials). Every request, each
/// redirect hop and every prepared connection go the way the RoutePlanner plans for their origin.
///
/// A connection lives as long as what made it sound: a reply that ends without a complete answer (a failure,
/// a time limit, a refused pin), in a request or a preparation, and a network change each move later
/// requests to a new manager (Managers), so that no connection Qt kept unchecked, or on a network that is
/// gone, carries anything more.
class QtHttpClient final : public HttpClient {
public:
    struct Limits {
        std::chrono::milliseconds inactivity{30'000};
        std::chrono::milliseconds total{60'000};
        qint64 maxBodyBytes = qint64{1024} * 1024;
        /// A connection is prepared at most this often: a person's intents come many a second as they type.
        std::chrono::milliseconds prepareAtMostEvery{5'000};
        /// A preparation gives up after this: a handshake so slow is no help to the press, which makes its
        /// own.
        std::chrono::milliseconds prepareWithin{10'000};
    };

    /// extraCaCertificates are trusted besides the platform's (a dev or test CA); empty in release builds.
    /// pinnedKeys, when any, are SHA-256 digests of SubjectPublicKeyInfo: on top of the platform's checks,
    /// the chain the platform verified must hold one of those keys (KeyPinning), or the call ends with
    /// HttpClientException::Reason::Pinning before any byte of the request is sent. Such a client speaks
    /// HTTP/1.1 only (Route::speaksHttp2).
    /// platformProxy is the platform's proxy lookup (SystemProxies), used where the environment names
    /// no proxy. watch tells of network changes; the client hears none without one.
    explicit QtHttpClient(Limits limits, QList<QSslCertificate> extraCaCertificates = {},
                          QList<QByteArray> pinnedKeys = {},
                          PlatformProxyLookup platformProxy = &QNetworkProxyFactory::systemProxyForQuery,
                          std::shared_ptr<NetworkWatch> watch = nullptr);
    QtHttpClient() : QtHttpClient(Limits{}) {}
    ~QtHttpClient() override;
    QtHttpClient(const QtHttpClient&) = delete;
    QtHttpClient& operator=(const QtHttpClient&) = delete;
    QtHttpClient(QtHttpClient&&) = delete;
    QtHttpClient& operator=(QtHttpClient&&) = delete;

    QCoro::Task<HttpResponse> post(QUrl url, HttpHeaders headers, QString body) override;
    /// A TCP and TLS handshake along the request's route, with the same TLS configuration, proxy and pin
    /// check a request uses, kept for the next request. Starts only as ConnectionPreparation allows (one at
    /// a time, at most every Limits::prepareAtMostEvery, none while a login is in flight). One that fails or
    /// runs past Limits::prepareWithin forgets the route and the manager it was made in.
    void prepare(const QUrl& url) override;
    /// Tells of each network change once what the client kept of the old network (the manager with its
    /// connections, the routes, the proxy decisions) is dropped.
    NetworkWatch* network() override { return &m_network; }

private:
    void setUp(QNetworkAccessManager& manager);
    void networkChanged(bool online);
    QCoro::Task<> preparing(QUrl url);
    const std::optional<QSslConfiguration>& sslConfiguration();
    [[nodiscard]] bool pinned() const { return m_pinning != nullptr; }

    Limits m_limits;
    QList<QSslCertificate> m_extraCaCertificates;
    std::shared_ptr<KeyPinning> m_pinning; ///< null when no key is pinned
    RoutePlanner m_planner;
    ConnectionPreparation m_preparation;
    /// Set only when there is an extra CA: otherwise Qt's default, which loads the platform's roots lazily.
    std::optional<QSslConfiguration> m_sslConfiguration;
    bool m_sslConfigurationMade = false;
    // A manager is made at the first request, not with the client: the client is built while the first frame
    // is being prepared, and nothing that frame does not show should cost it time.
    Managers m_managers;
    std::shared_ptr<NetworkWatch> m_watch;
    NetworkWatch m_network;
};

} // namespace tolvane
