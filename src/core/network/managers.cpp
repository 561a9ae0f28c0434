#include "core/network/managers.h"

#include "core/network/network_log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>

namespace tolvane {
namespace {

bool hasReplies(const QNetworkAccessManager& manager) {
    return !manager.findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly).isEmpty();
}

} // namespace

Managers::Managers(std::function<void(QNetworkAccessManager&)> setUp) : m_setUp(std::move(setUp)) {}

Managers::~Managers() = default;

QNetworkAccessManager& Managers::current() {
    if (!m_current) {
        m_current = std::make_unique<QNetworkAccessManager>();
        m_setUp(*m_current);
    }
    return *m_current;
}

void Managers::retire(const QNetworkAccessManager& manager) {
    if (m_current.get() != &manager) {
        return;
    }
    qCDebug(lcNetwork) << "later requests go through a new manager, on connections of their own";
    QNetworkAccessManager& retired = *m_retired.emplace_back(std::move(m_current));
    // A reply is destroyed from the event loop (deleteLater), and the manager is freed only later, from the
    // event loop again: never inside the reply's own destruction, nor while anything still awaits it.
    for (QNetworkReply* reply : retired.findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
        QObject::connect(reply, &QObject::destroyed, &m_context, [this] {
            QMetaObject::invokeMethod(
                &m_context, [this] { freeThoseDone(); }, Qt::QueuedConnection);
        });
    }
    QMetaObject::invokeMethod(
        &m_context, [this] { freeThoseDone(); }, Qt::QueuedConnection);
}

void Managers::retireCurrent() {
    if (m_current) {
        retire(*m_current);
    }
}

void Managers::freeThoseDone() {
    std::erase_if(m_retired, [](const auto& manager) { return !hasReplies(*manager); });
}

} // namespace tolvane
