/*
 * Decides which proxies serve an origin, without making the sending thread wait for the platform.
 * resolve() runs the platform's lookup on the thread pool and stores its answer under the origin's
 * key; proxiesFor() and isDirect() read it later, so resolve() has to finish first unless the
 * environment decides. The maps are shared by copies and lookups and guarded by one mutex, which
 * is not held during the platform's call.
 */
#include "core/network/system_proxy.h"

#include "core/network/network_log.h"
#include "core/network/origin.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace tolvane {
namespace {

QUrl asRequested(QUrl url) {
    url.setScheme(requestSchemeOf(url));
    return url;
}

// An empty answer counts as direct, so a kept list has at least one entry.
QList<QNetworkProxy> orDirect(QList<QNetworkProxy> proxies) {
    if (proxies.isEmpty()) {
        proxies.append(QNetworkProxy::NoProxy);
    }
    return proxies;
}

} // namespace

struct SystemProxies::Kept {
    mutable QMutex mutex;
    QHash<QString, QList<QNetworkProxy>> proxies; ///< by originKey()
    /// Lookups running, by the same key. A lookup belongs to the generation it started in: one that ends
    /// after its origin was forgotten keeps nothing.
    QHash<QString, std::pair<QFuture<void>, quint64>> lookups;
    QSet<QString> direct; ///< keepDirect(), by the same key
    quint64 generation = 0;
};

SystemProxies::SystemProxies(EnvironmentReader environment, PlatformProxyLookup platform)
    : m_environment(std::move(environment)), m_platform(std::move(platform)),
      m_kept(std::make_shared<Kept>()) {}

QFuture<void> SystemProxies::resolve(const QUrl& url) {
    if (environmentProxyFor(url, m_environment)) {
        return QtFuture::makeReadyFuture();
    }
    const QString key = originKey(url);
    // Held until the lookup is entered below: one that ends sooner waits for the mutex, where
    // otherwise it would find no entry and drop its answer.
    const QMutexLocker lock(&m_kept->mutex);
    if (m_kept->proxies.contains(key)) {
        return QtFuture::makeReadyFuture();
    }
    if (const auto running = m_kept->lookups.constFind(key); running != m_kept->lookups.constEnd()) {
        return running->first;
    }
    const quint64 generation = ++m_kept->generation;
    QFuture<void> lookup = QtConcurrent::run([kept = m_kept, platform = m_platform, key, generation,
                                              query = QNetworkProxyQuery(asRequested(url))] {
        const QList<QNetworkProxy> proxies = orDirect(platform(query));
        const QMutexLocker done(&kept->mutex);
        const auto running = kept->lookups.constFind(key);
        // Say a lookup starts as generation 1, its origin is forgotten, and a new resolve() starts
        // generation 2: when the first ends it finds 2 and keeps nothing, and the second's answer
        // is kept.
        if (running != kept->lookups.constEnd() && running->second == generation) {
            kept->proxies.insert(key, proxies);
            kept->lookups.remove(key);
        }
    });
    m_kept->lookups.insert(key, {lookup, generation});
    return lookup;
}

bool SystemProxies::isDirect(const QUrl& url) const {
    const auto proxies = proxiesFor(url);
    // Only the first entry counts: a proxy followed by a direct fallback is not direct.
    return !proxies.isEmpty() && proxies.first().type() == QNetworkProxy::NoProxy;
}

void SystemProxies::keepDirect(const QUrl& url) {
    const QMutexLocker lock(&m_kept->mutex);
    m_kept->direct.insert(originKey(url));
}

void SystemProxies::forget(const QUrl& url) {
    const QString key = originKey(url);
    const QMutexLocker lock(&m_kept->mutex);
    m_kept->proxies.remove(key);
    // A lookup still running is not stopped; without its entry its answer is dropped. The
    // keepDirect() marks stay.
    m_kept->lookups.remove(key);
}

void SystemProxies::forgetAll() {
    const QMutexLocker lock(&m_kept->mutex);
    m_kept->proxies.clear();
    m_kept->lookups.clear();
    m_kept->direct.clear();
}

QList<QNetworkProxy> SystemProxies::proxiesFor(const QUrl& url) const {
    const QString key = originKey(url);
    {
        // Looked at before the environment, so a marked address goes direct whatever the rules
        // there say. The scope ends the lock because the mutex is not recursive and may be taken
        // again below.
        const QMutexLocker lock(&m_kept->mutex);
        if (m_kept->direct.contains(key)) {
            return {QNetworkProxy::NoProxy};
        }
    }
    auto proxies = environmentProxyFor(url, m_environment);
    if (!proxies) {
        const QMutexLocker lock(&m_kept->mutex);
        if (const auto kept = m_kept->proxies.constFind(key); kept != m_kept->proxies.constEnd()) {
            proxies = *kept;
        } else {
            qCWarning(lcNetwork).noquote() << "the platform's proxy for" << requestSchemeOf(url)
                                           << "was not looked up ahead: no request is sent";
            proxies = QList<QNetworkProxy>{unusableProxy()};
        }
    }
    if (!proxies->isEmpty() && proxies->first().type() != QNetworkProxy::NoProxy) {
        qCDebug(lcNetwork).noquote() << "through the proxy" << proxies->first().hostName()
                                     << proxies->first().port();
    }
    return *proxies;
}

} // namespace tolvane
