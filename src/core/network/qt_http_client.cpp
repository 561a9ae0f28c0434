#include "core/network/qt_http_client.h"

#include "core/error/exception.h"
#include "core/network/key_pinning.h"
#include "core/network/network_log.h"
#include "core/network/origin.h"
#include "core/network/reply_wait.h"
#include "core/text/ascii_case.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>

namespace tolvane {
namespace {

using Reason = HttpClientException::Reason;

constexpr int kMaxRedirects = 5;

// Every failure is logged once, here where its reason is known, and travels up as the exception.
[[noreturn]] void fail(Reason reason, const QString& why) {
    qCWarning(lcNetwork).noquote() << "the request failed:" << why;
    throw HttpClientException(reason, why.toStdString());
}

/// What a log may name of a URL: scheme, host and port.
QString originOf(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

QByteArray withUtf8Charset(const QByteArray& contentType) {
    if (contentType.toLower().contains("charset=")) {
        return contentType;
    }
    return contentType + "; charset=utf-8";
}

QNetworkRequest makeRequest(const QUrl& url, const HttpHeaders& headers, qsizetype length,
                            std::chrono::milliseconds inactivity,
                            const std::optional<QSslConfiguration>& ssl) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) {
        const bool isContentType = equalsIgnoringAsciiCase(name, "content-type");
        request.setRawHeader(name, isContentType ? withUtf8Charset(value) : value);
    }
    request.setHeader(QNetworkRequest::ContentLengthHeader, length);
    request.setRawHeader("Connection", "keep-alive");
    // Redirects are followed here, one request per hop, never by Qt (see post()).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Nothing is carried from one login to the next: no cookie is sent or kept, no credentials from an
    // earlier challenge are reused, and nothing is read from or written to a cache.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // An inactivity timer: it restarts whenever bytes move, so a trickling peer needs the total deadline too.
    request.setTransferTimeout(static_cast<int>(inactivity.count()));
    if (ssl) {
        request.setSslConfiguration(*ssl);
    }
    return request;
}

// Qt reports some HTTP statuses as errors of its own (401 as AuthenticationRequiredError, 404 as
// ContentNotFoundError, 407 as ProxyAuthenticationRequiredError, ...). Those answers did arrive whole, and
// their status decides. Every other error means there is no complete answer.
bool isStatusOfACompleteAnswer(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::NoError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

bool isSameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(443) == b.port(443);
}

// A call that ends without an answer may have ended on the way there: the next request plans anew.
[[noreturn]] void failOnTheWay(RoutePlanner& planner, const QUrl& url, Reason reason, const QString& why) {
    planner.forget(url);
    fail(reason, why);
}

// Where a 307 or 308 leads, when it may be followed: to a URL of the same origin, after fewer than
// kMaxRedirects before it. Fails the call otherwise.
QUrl redirectTarget(const QUrl& current, const QByteArray& location, int redirectsBefore) {
    QUrl target = current.resolved(QUrl::fromEncoded(location));
    if (!target.isValid()) {
        fail(Reason::Redirect, QStringLiteral("refused a redirect to a location that is not a URL"));
    }
    if (!isSameOrigin(target, current)) {
        fail(Reason::Redirect, QStringLiteral("refused a redirect to another origin: ") + originOf(target));
    }
    if (redirectsBefore == kMaxRedirects) {
        fail(Reason::Redirect, QStringLiteral("too many redirects: more than %1").arg(kMaxRedirects));
    }
    return target;
}

HttpResponse responseOf(QNetworkReply& reply, int status) {
    HttpResponse response;
    response.statusCode = status;
    for (const auto& [name, value] : reply.rawHeaderPairs()) {
        response.headers.emplace_back(name, value);
    }
    response.body = reply.readAll();
    return response;
}

} // namespace

QtHttpClient::QtHttpClient(Limits limits, QList<QSslCertificate> extraCaCertificates,
                           QList<QByteArray> pinnedKeys, PlatformProxyLookup platformProxy,
                           std::shared_ptr<NetworkWatch> watch)
    : m_limits(limits), m_extraCaCertificates(std::move(extraCaCertificates)),
      m_pinning(pinnedKeys.isEmpty()
                    ? nullptr
                    : std::make_shared<KeyPinning>(std::move(pinnedKeys), m_extraCaCertificates)),
      m_planner(SystemProxies([](const char* name) { return qgetenv(name); }, std::move(platformProxy))),
      m_preparation(m_limits.prepareAtMostEvery),
      m_managers([this](QNetworkAccessManager& manager) { setUp(manager); }), m_watch(std::move(watch)) {
    if (m_watch) {
        QObject::connect(m_watch.get(), &NetworkWatch::changed, &m_network,
                         [this](bool online) { networkChanged(online); });
    }
}

QtHttpClient::~QtHttpClient() = default;

const std::optional<QSslConfiguration>& QtHttpClient::sslConfiguration() {
    // Made at first use, by whichever comes first (a request or a prepared connection): the TLS backend
    // starts with it, which the first frame does not need. Built once and shared by every request.
    if (!m_sslConfigurationMade) {
        m_sslConfigurationMade = true;
        if (!m_extraCaCertificates.isEmpty()) {
            auto ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(m_extraCaCertificates);
            m_sslConfiguration = std::move(ssl);
        }
    }
    return m_sslConfiguration;
}

void QtHttpClient::setUp(QNetworkAccessManager& manager) {
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager.setStrictTransportSecurityEnabled(false); // no per-host memory between logins
    // The system's proxy: HTTPS goes through it only as a CONNECT tunnel, so it never sees the request.
    manager.setProxyFactory(new SystemProxyFactory(m_planner.proxies()));
    if (m_pinning) {
        KeyPinning::guard(m_pinning, manager, [this, &manager] {
            qCInfo(lcNetwork) << "a connection was refused for its keys: later requests open their own";
            m_managers.retire(manager);
        });
    }
}

void QtHttpClient::networkChanged(bool online) {
    // One handler, in this order: nothing kept of the old network serves the new one (a connection made
    // there may lead nowhere now, and waits out the inactivity limit), then whoever prepares for the new
    // one hears of it. A login in flight keeps its manager until it ends.
    m_managers.retireCurrent();
    m_planner.forgetAll();
    emit m_network.changed(online);
}

void QtHttpClient::prepare(const QUrl& url) {
    if (!m_preparation.tryStart()) {
        return;
    }
    preparing(url).then(
        [] {},
        [](const std::exception& error) { qCDebug(lcNetwork) << "no connection prepared:" << error.what(); });
}

QCoro::Task<> QtHttpClient::preparing(QUrl url) {
    const auto done = qScopeGuard([this] { m_preparation.ended(); });
    const QDeadlineTimer deadline(m_limits.prepareWithin);
    const auto route = co_await m_planner.plan(url, deadline);
    if (!route || m_preparation.loginInFlight()) {
        co_return; // a login that started meanwhile makes its own connection
    }
    const QSslConfiguration ssl = sslConfiguration().value_or(QSslConfiguration::defaultConfiguration());
    qCDebug(lcNetwork).noquote() << "preparing a connection to" << originOf(url);
    QNetworkAccessManager& network = m_managers.current();
    const ReplyPtr reply(ConnectionPreparation::adoptPreparedReply(
        network, [&] { route->prepare(network, url, ssl, pinned()); }));
    if (!reply) {
        qCWarning(lcNetwork) << "Qt made no reply for the prepared connection: it is not waited for";
        co_return;
    }
    // A preparation that gave up, or failed, may leave Qt a connection whose handshake ends unreported.
    auto retire = qScopeGuard([this, &network] { m_managers.retire(network); });
    if (co_await finishedOrLimit(reply.get(), deadline, m_limits.maxBodyBytes) != ReplyEnding::Finished) {
        reply->abort();
    }
    if (reply->error() != QNetworkReply::NoError) {
        qCDebug(lcNetwork).noquote() << "the connection was not prepared:" << reply->errorString();
        m_planner.forget(url);
        co_return;
    }
    retire.dismiss();
}

QCoro::Task<HttpResponse> QtHttpClient::post(QUrl url, HttpHeaders headers, QString body) {
    const ConnectionPreparation::Login inFlight(m_preparation);
    const Limits limits = m_limits;
    const QByteArray bytes = body.toUtf8();
    const QDeadlineTimer deadline(limits.total);
    // Redirects stay on this origin, so one route serves every hop.
    auto route = co_await m_planner.plan(url, deadline);
    if (!route) {
        fail(Reason::TotalTime, QStringLiteral("no way to the service was found within the request's time "
                                               "limit of %1 ms")
                                    .arg(limits.total.count()));
    }
    QNetworkRequest request = makeRequest(url, headers, bytes.size(), limits.inactivity, sslConfiguration());
    route->applyTo(request, url, pinned());

    // A 307 or 308 to the same origin is sent again, whole, as one new request; at most kMaxRedirects in a
    // row. 301, 302 and 303 would turn the POST into a GET without its body, so they are not followed: like
    // any status but 200, they are the answer.
    QUrl current = url;
    for (int redirects = 0;;) {
        qCDebug(lcNetwork).noquote() << "POST" << current.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
        QNetworkAccessManager& network = m_managers.current();
        const ReplyPtr reply(network.post(request, bytes));
        // A reply that ends without a complete answer may leave Qt a connection that nobody checked (its
        // handshake ending after the reply gave up) or that leads nowhere: later requests open their own.
        auto retire = qScopeGuard([this, &network] { m_managers.retire(network); });
        switch (co_await finishedOrLimit(reply.get(), deadline, limits.maxBodyBytes)) {
        case ReplyEnding::TotalTime:
            reply->abort();
            failOnTheWay(
                m_planner, url, Reason::TotalTime,
                QStringLiteral("the request ran past its time limit of %1 ms").arg(limits.total.count()));
        case ReplyEnding::TooLarge:
            reply->abort();
            fail(Reason::TooLarge,
                 QStringLiteral("the answer is larger than the limit of %1 bytes").arg(limits.maxBodyBytes));
        case ReplyEnding::Finished:
            break;
        }

        const auto error = reply->error();
        if (KeyPinning::refused(*reply)) {
            fail(Reason::Pinning,
                 QStringLiteral("the service's certificate chain holds none of the pinned keys"));
        }
        if (error == QNetworkReply::OperationCanceledError) {
            // Qt reports its transfer time-out as a cancel; nothing else here cancels a running reply.
            failOnTheWay(m_planner, url, Reason::Inactivity,
                         QStringLiteral("the service stayed silent past the time limit of %1 ms")
                             .arg(limits.inactivity.count()));
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Only what came over TLS is the service's: a proxy that refuses the tunnel (403, 407, ...) answers
        // before the TLS session to the service begins.
        const bool fromTheService = current.scheme() != u"https" ||
                                    reply->attribute(QNetworkRequest::ConnectionEncryptedAttribute).toBool();
        if (!status.isValid() || !fromTheService || !isStatusOfACompleteAnswer(error)) {
            failOnTheWay(m_planner, url, Reason::Transport, reply->errorString());
        }
        retire.dismiss();
        const int code = status.toInt();
        qCDebug(lcNetwork) << "answered with status" << code;
        if (m_planner.sendAgainByName(url, *route, code)) {
            // Misdirected: sent once more, whole, by name, on a connection of its own.
            qCInfo(lcNetwork) << "misdirected by way of an address: sent again by name";
            route = Route{};
            route->applyTo(request, current, pinned());
            continue;
        }
        const QByteArray location = reply->rawHeader("Location");
        if ((code != 307 && code != 308) || location.isEmpty()) {
            co_return responseOf(*reply, code);
        }

        current = redirectTarget(current, location, redirects++);
        route->applyTo(request, current, pinned());
    }
}

} // namespace tolvane
