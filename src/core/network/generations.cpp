/*
 * Hands each exchange a lease on the current manager and frees retired managers later. A lease
 * counts itself in its generation; its end, a retirement and the destruction of a reply found at
 * retirement each queue a sweep of m_retired. The sweep runs only from the event loop of
 * m_context's thread.
 */
#include "core/network/generations.h"

#include "core/network/network_log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <utility>

namespace tolvane {

Generations::Lease::Lease(Generations& owner, Generation& generation, bool fresh)
    : m_owner(&owner), m_generation(&generation), m_fresh(fresh) {
    ++m_generation->exchanges;
}

// The count passes on unchanged: the null m_owner keeps the moved-from lease's destructor from
// lowering exchanges a second time.
Generations::Lease::Lease(Lease&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_generation(other.m_generation),
      m_fresh(other.m_fresh) {}

Generations::Lease::~Lease() {
    if (m_owner != nullptr) {
        --m_generation->exchanges;
        m_owner->freeThoseDoneLater();
    }
}

Generations::Generations() = default;

Generations::~Generations() = default;

Generations::Lease Generations::lease() {
    // While one lease lives, exchanges is 1 and a second call retires that generation; once it is
    // back to 0, the same manager serves again.
    if (m_current && m_current->exchanges > 0) {
        qCDebug(lcNetwork) << "an exchange is in flight: this one goes through connections of its own";
        retireCurrent();
    }
    const bool fresh = !m_current;
    if (fresh) {
        m_current = std::make_unique<Generation>();
        m_current->manager = std::make_unique<QNetworkAccessManager>();
    }
    return {*this, *m_current, fresh};
}

void Generations::retire(const Generation& generation) {
    if (m_current.get() != &generation) {
        return;
    }
    qCDebug(lcNetwork) << "later requests go through a new manager, on connections of their own";
    // Only the pointer moves, so leases still point at a valid Generation; m_current is left null,
    // which makes the next lease() build one.
    Generation& retired = *m_retired.emplace_back(std::move(m_current));
    // A reply is destroyed from the event loop (deleteLater), and the manager is freed only later, from the
    // event loop again: never inside the reply's own destruction, nor while anything still awaits it.
    for (QNetworkReply* reply : repliesOf(*retired.manager)) {
        QObject::connect(reply, &QObject::destroyed, &m_context, [this] { freeThoseDoneLater(); });
    }
    // Needed for a generation already idle, with no lease or reply left to queue the sweep.
    freeThoseDoneLater();
}

void Generations::retireCurrent() {
    if (m_current) {
        retire(*m_current);
    }
}

QList<TcpConnection> Generations::knownConnections() const {
    QList<TcpConnection> known = m_current ? m_current->connections : QList<TcpConnection>{};
    for (const auto& retired : m_retired) {
        known += retired->connections;
    }
    return known;
}

void Generations::freeThoseDoneLater() {
    QMetaObject::invokeMethod(
        &m_context, [this] { freeThoseDone(); }, Qt::QueuedConnection);
}

void Generations::freeThoseDone() {
    // A reply can outlast its lease and a lease its replies, so both must be gone.
    std::erase_if(m_retired, [](const auto& generation) {
        return generation->exchanges == 0 && repliesOf(*generation->manager).isEmpty();
    });
}

} // namespace tolvane
