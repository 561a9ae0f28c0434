#pragma once

#include "core/network/address_race.h"
#include "core/network/http_client.h"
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
}

namespace tolvane {

/// HttpClient on QNetworkAccessManager: the platform's certificate checks, kept-alive connections,
/// 307/308 redirects to the same origin only (at most 5), bounds on silence, total time and answer size, and
/// nothing kept from one request to the next (no cookies, cache or reused credentials). Where a host's first
/// address does not answer, a connection goes to the one that answered first (AddressRoutes): the certificate
/// is still checked against the host's name, which TLS and an HTTP/1.1 Host header still send; HTTP/2 names
/// the address in its :authority, as Qt 6.4 builds that from the URL it connects to.
class QtHttpClient final : public HttpClient {
public:
    struct Limits {
        std::chrono::milliseconds inactivity{30'000};
        std::chrono::milliseconds total{60'000};
        qint64 maxBodyBytes = qint64{1024} * 1024;
    };

    /// extraCaCertificates are trusted besides the platform's (a dev or test CA); empty in release builds.
    /// pinnedKeys, when any, are SHA-256 digests of SubjectPublicKeyInfo: on top of the platform's checks,
    /// the chain the platform verified must hold one of those keys (KeyPinning), or the call ends before any
    /// byte of the request is sent. Such a client speaks HTTP/1.1 only: Qt 6.4 may send HTTP/2 request data
    /// before the check runs.
    /// platformProxy is the platform's proxy lookup (SystemProxyFactory), used where the environment names
    /// no proxy.
    explicit QtHttpClient(Limits limits, QList<QSslCertificate> extraCaCertificates = {},
                          QList<QByteArray> pinnedKeys = {},
                          PlatformProxyLookup platformProxy = &QNetworkProxyFactory::systemProxyForQuery);
    QtHttpClient() : QtHttpClient(Limits{}) {}
    ~QtHttpClient() override;
    QtHttpClient(const QtHttpClient&) = delete;
    QtHttpClient& operator=(const QtHttpClient&) = delete;

    QCoro::Task<HttpResponse> post(QUrl url, HttpHeaders headers, QString body) override;
    /// A TCP and TLS handshake with the same TLS configuration, proxy and pin check a request uses, kept for
    /// the next request.
    void prepare(const QUrl& url) override;

private:
    QNetworkAccessManager& manager();
    /// The address url's host is reached by, where not the system's first (AddressRoutes); nothing through a
    /// proxy, which connects for us. Call once the proxy for url is known.
    QFuture<std::optional<QHostAddress>> routeFor(const QUrl& url);
    /// url with its host replaced by address, which the proxy factory lets go direct like the host.
    QUrl byAddress(const QUrl& url, const QHostAddress& address);
    const std::optional<QSslConfiguration>& sslConfiguration();

    Limits m_limits;
    QList<QSslCertificate> m_extraCaCertificates;
    std::shared_ptr<KeyPinning> m_pinning; ///< null when no key is pinned
    PlatformProxyLookup m_platformProxy;
    SystemProxyFactory* m_proxies = nullptr; ///< owned by m_manager
    AddressRoutes m_routes;
    /// Set only when there is an extra CA: otherwise Qt's default, which loads the platform's roots lazily.
    std::optional<QSslConfiguration> m_sslConfiguration;
    bool m_sslConfigurationMade = false;
    // Made at the first request. Never destroyed under an awaiting coroutine: the client lives as long as its
    // owner, the registry.
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace tolvane
