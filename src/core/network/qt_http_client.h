#pragma once

#include "core/network/http_client.h"
#include "core/network/route.h"
#include "core/network/system_proxy.h"

#include <QDeadlineTimer>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace tolvane {
class KeyPinning;
class NetworkWatch;
} // namespace tolvane

namespace tolvane {

/// HttpClient on QNetworkAccessManager: the platform's certificate checks, kept-alive connections,
/// 307/308 redirects to the same origin only (at most 5), bounds on silence, total time and answer size, and
/// nothing kept from one request to the next (no cookies, cache or reused credentials). Every request, each
/// redirect hop and every prepared connection go the way the RoutePlanner plans for their origin.
class QtHttpClient final : public HttpClient {
public:
    struct Limits {
        std::chrono::milliseconds inactivity{30'000};
        std::chrono::milliseconds total{60'000};
        qint64 maxBodyBytes = qint64{1024} * 1024;
        /// A connection is prepared at most this often: a person's intents come many a second as they type.
        std::chrono::milliseconds prepareAtMostEvery{5'000};
    };

    /// extraCaCertificates are trusted besides the platform's (a dev or test CA); empty in release builds.
    /// pinnedKeys, when any, are SHA-256 digests of SubjectPublicKeyInfo: on top of the platform's checks,
    /// the chain the platform verified must hold one of those keys (KeyPinning), or the call ends before any
    /// byte of the request is sent. Such a client speaks HTTP/1.1 only: Qt 6.4 may send HTTP/2 request data
    /// before the check runs.
    /// platformProxy is the platform's proxy lookup (SystemProxies), used where the environment names
    /// no proxy. watch tells of network changes (the platform's when null).
    explicit QtHttpClient(Limits limits, QList<QSslCertificate> extraCaCertificates = {},
                          QList<QByteArray> pinnedKeys = {},
                          PlatformProxyLookup platformProxy = &QNetworkProxyFactory::systemProxyForQuery,
                          NetworkWatch* watch = nullptr);
    QtHttpClient() : QtHttpClient(Limits{}) {}
    ~QtHttpClient() override;
    QtHttpClient(const QtHttpClient&) = delete;
    QtHttpClient& operator=(const QtHttpClient&) = delete;
    QtHttpClient(QtHttpClient&&) = delete;
    QtHttpClient& operator=(QtHttpClient&&) = delete;

    QCoro::Task<HttpResponse> post(QUrl url, HttpHeaders headers, QString body) override;
    /// A TCP and TLS handshake along the request's route, with the same TLS configuration, proxy and pin
    /// check a request uses, kept for the next request. At most one runs at a time, and one starts at most
    /// every Limits::prepareAtMostEvery; one that fails forgets the route.
    void prepare(const QUrl& url) override;

private:
    /// The manager requests go through now. A refused pin retires the one that refused it (KeyPinning), so
    /// that the refused connection, which Qt may keep, carries nothing more.
    QNetworkAccessManager& manager();
    void retireManager();
    QCoro::Task<> preparing(QUrl url);
    const std::optional<QSslConfiguration>& sslConfiguration();

    Limits m_limits;
    QList<QSslCertificate> m_extraCaCertificates;
    std::shared_ptr<KeyPinning> m_pinning; ///< null when no key is pinned
    RoutePlanner m_planner;
    /// Set only when there is an extra CA: otherwise Qt's default, which loads the platform's roots lazily.
    std::optional<QSslConfiguration> m_sslConfiguration;
    bool m_sslConfigurationMade = false;
    bool m_preparing = false;
    QDeadlineTimer m_nextPreparation{0};
    // Made at the first request. Never destroyed under an awaiting coroutine: the client lives as long as its
    // owner, the registry, and a retired manager as long as the client.
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_retired;
};

} // namespace tolvane
