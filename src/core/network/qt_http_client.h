#pragma once

#include "core/network/http_client.h"
#include "core/network/network_platform.h"

#include <QByteArray>
#include <QList>
#include <QNetworkProxyFactory>
#include <QSslCertificate>

#include <chrono>
#include <memory>

namespace tolvane {

class ServiceWay;

/// HttpClient on QNetworkAccessManager: the platform's certificate checks, kept-alive connections,
/// 307/308 redirects to the same origin only (at most 5), bounds on silence, total time and answer size, and
/// nothing kept from one request to the next (no cookies, cache or reused credentials). Where each request
/// goes, on which connection, and what becomes of that connection, its ServiceWay decides.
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
        /// A login in flight at a network change ends as a transport failure when no byte of an answer
        /// comes within this of the change: the next press goes out on the new network at once.
        std::chrono::milliseconds quietAfterChange{3'000};
    };

    /// extraCaCertificates are trusted besides the platform's (a dev or test CA); empty in release builds.
    /// pinnedKeys, when any, are SHA-256 digests of SubjectPublicKeyInfo: on top of the platform's checks,
    /// the chain the platform verified must hold one of those keys (KeyPinning), or the call ends with
    /// HttpClientException::Reason::Pinning before any byte of the request is sent. Such a client speaks
    /// HTTP/1.1 only. platformProxy is the platform's proxy lookup, used where the environment names no
    /// proxy. watch tells of network changes; the client hears none without one.
    explicit QtHttpClient(Limits limits, QList<QSslCertificate> extraCaCertificates = {},
                          QList<QByteArray> pinnedKeys = {},
                          PlatformProxyLookup platformProxy = &QNetworkProxyFactory::systemProxyForQuery,
                          std::shared_ptr<NetworkWatch> watch = nullptr);
    /// The same, with everything the client asks of the platform given.
    QtHttpClient(Limits limits, QList<QSslCertificate> extraCaCertificates, QList<QByteArray> pinnedKeys,
                 NetworkPlatform platform);
    QtHttpClient() : QtHttpClient(Limits{}) {}
    ~QtHttpClient() override;
    QtHttpClient(const QtHttpClient&) = delete;
    QtHttpClient& operator=(const QtHttpClient&) = delete;
    QtHttpClient(QtHttpClient&&) = delete;
    QtHttpClient& operator=(QtHttpClient&&) = delete;

    QCoro::Task<HttpResponse> post(QUrl url, HttpHeaders headers, QString body) override;
    /// A TCP and TLS handshake along the request's route, with the same TLS configuration, proxy and pin
    /// check a request uses, kept for the next request. At most every Limits::prepareAtMostEvery, one at a
    /// time, none while a login is in flight; one that fails or runs past Limits::prepareWithin is not used.
    void prepare(const QUrl& url) override;
    /// Tells of each network change once what the client kept of the old network (its connections, the
    /// routes, the proxy decisions) is dropped.
    NetworkWatch* network() override;

    /// The way to the service, for suites that look at what it keeps.
    [[nodiscard]] ServiceWay& way() { return *m_way; }

private:
    Limits m_limits;
    std::unique_ptr<ServiceWay> m_way;
};

} // namespace tolvane
