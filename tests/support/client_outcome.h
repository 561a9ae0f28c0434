#pragma once

#include "core/await_blocking.h"
#include "core/error/exception.h"
#include "core/network/http_client.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tolvane::test {

/// What ended an HTTP call: `client transport`, `client inactivity`, `client total time`, `client too large`,
/// `client redirect`, `client pinning`.
inline QString clientOutcomeOf(const HttpClientException& e) {
    switch (e.reason()) {
    case HttpClientException::Reason::Transport:
        return QStringLiteral("client transport");
    case HttpClientException::Reason::Inactivity:
        return QStringLiteral("client inactivity");
    case HttpClientException::Reason::TotalTime:
        return QStringLiteral("client total time");
    case HttpClientException::Reason::TooLarge:
        return QStringLiteral("client too large");
    case HttpClientException::Reason::Redirect:
        return QStringLiteral("client redirect");
    case HttpClientException::Reason::Pinning:
        return QStringLiteral("client pinning");
    }
    return QStringLiteral("client");
}

/// One line that names how an HTTP call ended: `status 200 <body>`, or what ended it (clientOutcomeOf).
inline QString outcomeOf(QCoro::Task<HttpResponse>&& call) {
    try {
        const HttpResponse response = awaitBlocking(std::move(call));
        return QStringLiteral("status %1 %2").arg(response.statusCode).arg(QString::fromUtf8(response.body));
    } catch (const HttpClientException& e) {
        return clientOutcomeOf(e);
    }
}

} // namespace tolvane::test
