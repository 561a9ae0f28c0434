#pragma once

#include "core/network/http_client.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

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
    explicit QtHttpClient(Limits limits, QList<QSslCertificate> extraCaCertificates = {});
    QtHttpClient() : QtHttpClient(Limits{}) {}
    ~QtHttpClient() override;
    QtHttpClient(const QtHttpClient&) = delete;
    QtHttpClient& operator=(const QtHttpClient&) = delete;

    QCoro::Task<HttpResponse> post(QUrl url, HttpHeaders headers, QString body) override;

private:
    QNetworkAccessManager& manager();

    Limits m_limits;
    QList<QSslCertificate> m_extraCaCertificates;
    /// Set only when there is an extra CA: otherwise Qt's default, which loads the platform's roots lazily.
    std::optional<QSslConfiguration> m_sslConfiguration;
    // Made at the first request. Never destroyed under an awaiting coroutine: the client lives as long as its
    // owner, the registry.
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace tolvane
