#pragma once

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
/// nothing kept from one request to the next (no cookies, cache or reused credentials).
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
    const std::optional<QSslConfiguration>& sslConfiguration();

    Limits m_limits;
    QList<QSslCertificate> m_extraCaCertificates;
    std::shared_ptr<KeyPinning> m_pinning; ///< null when no key is pinned
    PlatformProxyLookup m_platformProxy;
    SystemProxyFactory* m_proxies = nullptr; ///< owned by m_manager
    /// Set only when there is an extra CA: otherwise Qt's default, which loads the platform's roots lazily.
    std::optional<QSslConfiguration> m_sslConfiguration;
    bool m_sslConfigurationMade = false;
    // Made at the first request. Never destroyed under an awaiting coroutine: the client lives as long as its
    // owner, the registry.
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace tolvane
