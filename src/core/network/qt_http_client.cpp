#include "core/network/qt_http_client.h"

#include "core/error/exception.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace tolvane {
namespace {

constexpr int kMaxRedirects = 5;

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

QByteArray withUtf8Charset(const QByteArray& contentType) {
    if (contentType.toLower().contains("charset=")) {
        return contentType;
    }
    return contentType + "; charset=utf-8";
}

// Codes below 200 are transport and proxy failures. Above that Qt also reports HTTP statuses of an answer
// that did arrive (400 as a protocol error, 404 as a content error, ...): those are answers, which the caller
// reads by their status code.
bool isTransportError(QNetworkReply::NetworkError error) {
    const int code = error;
    return code > 0 && code < 200;
}

} // namespace

QtHttpClient::QtHttpClient(Limits limits, QList<QSslCertificate> extraCaCertificates)
    : m_limits(limits), m_extraCaCertificates(std::move(extraCaCertificates)) {}

QtHttpClient::~QtHttpClient() = default;

QCoro::Task<HttpResponse> QtHttpClient::post(QUrl url, HttpHeaders headers, QString body) {
    if (!m_manager) {
        // Made at the first request, not with the client: the client is built while the first frame is being
        // prepared, and nothing that frame does not show should cost it time.
        m_manager = std::make_unique<QNetworkAccessManager>();
        m_manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        if (!m_extraCaCertificates.isEmpty()) {
            // Built once and shared by every request.
            auto ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(m_extraCaCertificates);
            m_sslConfiguration = std::move(ssl);
        }
    }
    const Limits limits = m_limits;
    const QByteArray bytes = body.toUtf8();

    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) {
        const bool isContentType = name.compare("content-type", Qt::CaseInsensitive) == 0;
        request.setRawHeader(name, isContentType ? withUtf8Charset(value) : value);
    }
    request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
    request.setRawHeader("Connection", "keep-alive");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // An inactivity timer: it restarts whenever bytes move, so a trickling peer needs the total deadline too.
    request.setTransferTimeout(static_cast<int>(limits.inactivity.count()));
    if (m_sslConfiguration) {
        request.setSslConfiguration(*m_sslConfiguration);
    }

    std::unique_ptr<QNetworkReply, DeleteLater> reply(m_manager->post(request, bytes));

    enum class Abort { None, Deadline, TooLarge } aborted = Abort::None;
    QTimer deadline; // lives in this frame, and so do the connections made with it as context
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [&] {
        aborted = Abort::Deadline;
        reply->abort();
    });
    QObject::connect(
        reply.get(), &QNetworkReply::downloadProgress, &deadline, [&](qint64 received, qint64 total) {
            if (aborted == Abort::None && (received > limits.maxBodyBytes || total > limits.maxBodyBytes)) {
                aborted = Abort::TooLarge;
                reply->abort();
            }
        });
    deadline.start(limits.total);

    co_await reply.get();
    deadline.stop();

    switch (aborted) {
    case Abort::Deadline:
        throw HttpClientException("the request ran past its time limit");
    case Abort::TooLarge:
        throw HttpClientException("the answer is larger than the limit");
    case Abort::None:
        break;
    }
    const auto error = reply->error();
    if (error == QNetworkReply::OperationCanceledError) {
        // Qt reports its transfer time-out as a cancel.
        throw HttpClientException("the service stayed silent past the time limit");
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportError(error) || !status.isValid()) {
        throw HttpClientException(("request failed: " + reply->errorString()).toStdString());
    }

    HttpResponse response;
    response.statusCode = status.toInt();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        response.headers.emplace_back(name, value);
    }
    response.body = reply->readAll();
    co_return response;
}

} // namespace tolvane
