#include "core/network/qt_http_client.h"

#include "core/error/exception.h"
#include "core/network/key_pinning.h"
#include "core/network/network_log.h"
#include "core/network/reply_wait.h"
#include "core/text/ascii_case.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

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

quint16 portOf(const QUrl& url) {
    return static_cast<quint16>(url.port(443));
}

// A call that ends without an answer may have ended on the way there: the next request looks for the way
// again.
[[noreturn]] void failOnTheWay(AddressRoutes& routes, const QUrl& url, Reason reason, const QString& why) {
    routes.forget(url.host(), portOf(url));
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
                           QList<QByteArray> pinnedKeys, PlatformProxyLookup platformProxy)
    : m_limits(limits), m_extraCaCertificates(std::move(extraCaCertificates)),
      m_pinning(pinnedKeys.isEmpty()
                    ? nullptr
                    : std::make_shared<KeyPinning>(std::move(pinnedKeys), m_extraCaCertificates)),
      m_platformProxy(std::move(platformProxy)) {}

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

QtHttpClient::~QtHttpClient() = default;

QFuture<std::optional<QHostAddress>> QtHttpClient::routeFor(const QUrl& url) {
    const auto proxies = m_proxies->queryProxy(QNetworkProxyQuery(url));
    if (proxies.isEmpty() || proxies.first().type() != QNetworkProxy::NoProxy) {
        return QtFuture::makeReadyFuture(std::optional<QHostAddress>());
    }
    return m_routes.routeTo(url.host(), portOf(url));
}

QUrl QtHttpClient::byAddress(const QUrl& url, const QHostAddress& address) {
    QUrl copy = url;
    copy.setHost(address.toString());
    m_proxies->keepDirect(copy);
    return copy;
}

QNetworkAccessManager& QtHttpClient::manager() {
    if (!m_manager) {
        // Made at the first request, not with the client: the client is built while the first frame is being
        // prepared, and nothing that frame does not show should cost it time.
        m_manager = std::make_unique<QNetworkAccessManager>();
        m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_manager->setStrictTransportSecurityEnabled(false); // no per-host memory between logins
        // The system's proxy: HTTPS goes through it only as a CONNECT tunnel, so it never sees the request.
        m_proxies = new SystemProxyFactory([](const char* name) { return qgetenv(name); }, m_platformProxy);
        m_manager->setProxyFactory(m_proxies);
        if (m_pinning) {
            KeyPinning::guard(m_pinning, *m_manager);
        }
    }
    return *m_manager;
}

void QtHttpClient::prepare(const QUrl& url) {
    QNetworkAccessManager& network = manager();
    QSslConfiguration ssl = sslConfiguration().value_or(QSslConfiguration::defaultConfiguration());
    // The protocols a request would offer, so that the request takes this connection as its own.
    ssl.setAllowedNextProtocols(!m_pinning ? QList<QByteArray>{QSslConfiguration::ALPNProtocolHTTP2,
                                                               QSslConfiguration::NextProtocolHttp1_1}
                                           : QList<QByteArray>{QSslConfiguration::NextProtocolHttp1_1});
    qCDebug(lcNetwork).noquote() << "preparing a connection to" << originOf(url);
    // Each preparation leaves a finished reply of Qt's making in the manager, and a window that keeps its
    // connection ready prepares every few seconds: the finished ones go. (The requests' own replies have an
    // https URL and are owned by post().)
    for (QNetworkReply* done : network.findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
        if (done->isFinished() && done->url().scheme() == u"preconnect-https") {
            done->deleteLater();
        }
    }
    // Through the proxy the request will take, once it is known (the platform's lookup runs off this thread),
    // and to the address the request will take.
    m_proxies->resolve(url).then(&network, [this, &network, url, ssl] {
        routeFor(url).then(&network, [this, &network, url, ssl](const std::optional<QHostAddress>& address) {
            if (address) {
                const QUrl target = byAddress(url, *address);
                network.connectToHostEncrypted(target.host(), portOf(url), ssl, url.host());
            } else {
                network.connectToHostEncrypted(url.host(), portOf(url), ssl);
            }
        });
    });
}

QCoro::Task<HttpResponse> QtHttpClient::post(QUrl url, HttpHeaders headers, QString body) {
    QNetworkAccessManager& network = manager();
    const Limits limits = m_limits;
    const QByteArray bytes = body.toUtf8();
    const QDeadlineTimer deadline(limits.total);
    // Redirects stay on this origin, so one proxy decision serves every hop.
    if (!co_await knownBefore(m_proxies->resolve(url), deadline)) {
        fail(Reason::TotalTime, QStringLiteral("the proxy lookup ran past the request's time limit of %1 ms")
                                    .arg(limits.total.count()));
    }
    const auto route = routeFor(url);
    if (!co_await knownBefore(QFuture<void>(route), deadline)) {
        fail(Reason::TotalTime, QStringLiteral("connecting ran past the request's time limit of %1 ms")
                                    .arg(limits.total.count()));
    }
    const std::optional<QHostAddress> address = route.result();
    QNetworkRequest request = makeRequest(url, headers, bytes.size(), limits.inactivity, sslConfiguration());
    // Where the host is reached by another address than its first, the address is only where to connect:
    // the certificate is checked against the host's name, and the request names the host.
    const auto aim = [&](const QUrl& target) {
        request.setUrl(address ? byAddress(target, *address) : target);
    };
    if (address) {
        request.setPeerVerifyName(url.host());
        request.setRawHeader("Host", url.authority(QUrl::FullyEncoded | QUrl::RemoveUserInfo).toUtf8());
    }
    aim(url);
    if (m_pinning) {
        // HTTP/2 in Qt 6.4 may send request data before the check of a new connection (manager()) has run.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }

    // A 307 or 308 to the same origin is sent again, whole, as one new request; at most kMaxRedirects in a
    // row. 301, 302 and 303 would turn the POST into a GET without its body, so they are not followed: like
    // any status but 200, they are the answer.
    QUrl current = url;
    for (int redirects = 0;; ++redirects) {
        qCDebug(lcNetwork).noquote() << "POST" << current.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
        const ReplyPtr reply(network.post(request, bytes));
        switch (co_await finishedOrLimit(reply.get(), deadline, limits.maxBodyBytes)) {
        case ReplyEnding::TotalTime:
            reply->abort();
            failOnTheWay(
                m_routes, url, Reason::TotalTime,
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
            failOnTheWay(m_routes, url, Reason::Inactivity,
                         QStringLiteral("the service stayed silent past the time limit of %1 ms")
                             .arg(limits.inactivity.count()));
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Only what came over TLS is the service's: a proxy that refuses the tunnel (403, 407, ...) answers
        // before the TLS session to the service begins.
        const bool fromTheService = current.scheme() != u"https" ||
                                    reply->attribute(QNetworkRequest::ConnectionEncryptedAttribute).toBool();
        if (!status.isValid() || !fromTheService || !isStatusOfACompleteAnswer(error)) {
            failOnTheWay(m_routes, url, Reason::Transport, reply->errorString());
        }
        const int code = status.toInt();
        qCDebug(lcNetwork) << "answered with status" << code;
        const QByteArray location = reply->rawHeader("Location");
        if ((code != 307 && code != 308) || location.isEmpty()) {
            co_return responseOf(*reply, code);
        }

        current = redirectTarget(current, location, redirects);
        aim(current);
    }
}

} // namespace tolvane
