#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

namespace tolvane {

class NetworkWatch;

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

/// A complete HTTP answer: the body has been read to its end.
struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;

    /// The value of a header found without regard to case; repeated headers are joined with ",".
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
};

/// Posts a text body and gives the complete answer. Fails with HttpClientException when the request cannot
/// be sent or the answer cannot be received; an answer with any status code is a result, not a failure.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    /// The body is sent as UTF-8; a Content-Type that names no charset gets "; charset=utf-8" appended.
    virtual QCoro::Task<HttpResponse> post(QUrl url, HttpHeaders headers, QString body) = 0;

    /// Opens a connection to url's origin ahead of a request, so that the request finds it ready. Sends no
    /// request. Best effort: a failure is silent (what it does to the client's own state, the client says).
    virtual void prepare(const QUrl& url) { Q_UNUSED(url) }

    /// Where the client tells of network changes, each once the client has dropped what it kept of the old
    /// network: work for the new network starts there. Null for a client that keeps nothing of one.
    virtual NetworkWatch* network() { return nullptr; }
};

} // namespace tolvane
