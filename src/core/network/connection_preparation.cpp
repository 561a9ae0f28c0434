#include "core/network/connection_preparation.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace tolvane {

bool ConnectionPreparation::tryStart() {
    if (m_running || m_loginsInFlight > 0 || !m_next.hasExpired()) {
        return false;
    }
    m_running = true;
    m_next.setRemainingTime(m_atMostEvery);
    return true;
}

QNetworkReply* ConnectionPreparation::adoptPreparedReply(QNetworkAccessManager& manager,
                                                         const std::function<void()>& prepare) {
    const auto before = manager.findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
    prepare();
    // Qt 6.4 asks for a prepared connection with a request of its own scheme, "preconnect-https"; replies
    // of earlier preparations may still be waiting for their deletion.
    for (QNetworkReply* reply : manager.findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
        if (!before.contains(reply) && reply->url().scheme().startsWith(u"preconnect-")) {
            return reply;
        }
    }
    return nullptr;
}

} // namespace tolvane
