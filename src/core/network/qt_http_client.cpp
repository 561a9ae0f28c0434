#include "core/network/qt_http_client.h"

#include "core/error/exception.h"
#include "core/network/network_log.h"
#include "core/network/service_way.h"
#include "core/text/ascii_case.h"

#include <QDeadlineTimer>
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

QByteArray withUtf8Charset(const QByteArray& contentType) {
    if (contentType.toLower().contains("charset=")) {
        return contentType;
    }
    return contentType + "; charset=utf-8";
}

QNetworkRequest makeRequest(const QUrl& url, const HttpHeaders& headers, qsizetype length,
                            std::chrono::milliseconds inactivity) {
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
    return request;
}

bool isSameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(443) == b.port(443);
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

/// Fails the call where the request ended without a complete answer.
void failUnlessAnswered(const ServiceWay::Sent& sent, const QtHttpClient::Limits& limits) {
    if (!sent.reply) {
        fail(Reason::TotalTime,
             QStringLiteral("no way to the service was found within the request's time limit of %1 ms")
                 .arg(limits.total.count()));
    }
    switch (sent.ending) {
    case Ending::Answered:
    case Ending::NotOkAtAddress:
    case Ending::MisdirectedAtAddress:
        return;
    case Ending::TotalTime:
        fail(Reason::TotalTime,
             QStringLiteral("the request ran past its time limit of %1 ms").arg(limits.total.count()));
    case Ending::TooLarge:
        fail(Reason::TooLarge,
             QStringLiteral("the answer is larger than the limit of %1 bytes").arg(limits.maxBodyBytes));
    case Ending::PinRefused:
        fail(Reason::Pinning,
             QStringLiteral("the service's certificate chain holds none of the pinned keys"));
    case Ending::Silence:
        fail(Reason::Inactivity, QStringLiteral("the service stayed silent past the time limit of %1 ms")
                                     .arg(limits.inactivity.count()));
    case Ending::Undelivered:
        fail(Reason::Transport, QStringLiteral("the connection died before the request arrived"));
    case Ending::Stranded:
        fail(Reason::Transport,
             QStringLiteral("the network changed under the request, and nothing came back within %1 ms")
                 .arg(limits.quietAfterChange.count()));
    default:
        fail(Reason::Transport, sent.reply->errorString());
    }
}

} // namespace

QtHttpClient::QtHttpClient(Limits limits, QList<QSslCertificate> extraCaCertificates,
                           QList<QByteArray> pinnedKeys, PlatformProxyLookup platformProxy,
                           std::shared_ptr<NetworkWatch> watch)
    : QtHttpClient(limits, std::move(extraCaCertificates), std::move(pinnedKeys),
                   NetworkPlatform{.proxies = std::move(platformProxy), .watch = std::move(watch)}) {}

QtHttpClient::QtHttpClient(Limits limits, QList<QSslCertificate> extraCaCertificates,
                           QList<QByteArray> pinnedKeys, NetworkPlatform platform)
    : m_limits(limits),
      m_way(std::make_unique<ServiceWay>(ServiceWay::Settings{.prepareAtMostEvery = limits.prepareAtMostEvery,
                                                              .prepareWithin = limits.prepareWithin,
                                                              .quietAfterChange = limits.quietAfterChange,
                                                              .maxBodyBytes = limits.maxBodyBytes},
                                         std::move(extraCaCertificates), std::move(pinnedKeys),
                                         std::move(platform))) {}

QtHttpClient::~QtHttpClient() = default;

NetworkWatch* QtHttpClient::network() {
    return m_way->network();
}

void QtHttpClient::prepare(const QUrl& url) {
    m_way->prepare(url);
}

QCoro::Task<HttpResponse> QtHttpClient::post(QUrl url, HttpHeaders headers, QString body) {
    const Limits limits = m_limits;
    const QByteArray bytes = body.toUtf8();
    const QDeadlineTimer deadline(limits.total);
    const QNetworkRequest request = makeRequest(url, headers, bytes.size(), limits.inactivity);

    // A 307 or 308 to the same origin is sent again, whole, as one new request; at most kMaxRedirects in a
    // row. 301, 302 and 303 would turn the POST into a GET without its body, so they are not followed: like
    // any status but 200, they are the answer. A press goes out once more afresh at most once, over all its
    // hops.
    QUrl current = url;
    bool mayResendAfresh = true;
    for (int redirects = 0;;) {
        qCDebug(lcNetwork).noquote() << "POST" << current.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
        const ServiceWay::Sent sent =
            co_await m_way->send(request, bytes, current, deadline, limits.maxBodyBytes, mayResendAfresh);
        mayResendAfresh = mayResendAfresh && !sent.resentAfresh;
        failUnlessAnswered(sent, limits);
        QNetworkReply& reply = *sent.reply;
        const int code = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        qCDebug(lcNetwork) << "answered with status" << code;
        const QByteArray location = reply.rawHeader("Location");
        if ((code != 307 && code != 308) || location.isEmpty()) {
            co_return responseOf(reply, code);
        }
        current = redirectTarget(current, location, redirects++);
    }
}

} // namespace tolvane
