#include "core/network/system_proxy.h"

#include "core/network/network_log.h"
#include "core/network/origin.h"
#include "core/network/platform_calls.h"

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
    QHash<QString, QList<QNetworkProxy>> proxies; ///< the decisions in force, by originKey()
    /// Each origin's last decision, kept once forgotten: what serves while the origin's lookup hangs.
    QHash<QString, QList<QNetworkProxy>> earlier;
    struct Lookup {
        QFuture<void> answered;
        bool overdue = false;
    };
    /// The lookups running on this network, by the same key: at most one an origin. What one finds is kept
    /// when it ends, whatever was forgotten meanwhile on this network: the platform answers as it is when it
    /// answers. One that ends on a later network than it started on is dropped.
    QHash<QString, Lookup> lookups;
    quint64 network = 0;  ///< counts forgetAll()
    QSet<QString> direct; ///< keepDirect(), by the same key
};

SystemProxies::SystemProxies(EnvironmentReader environment, PlatformProxyLookup platform)
    : m_environment(std::move(environment)), m_platform(std::move(platform)),
      m_kept(std::make_shared<Kept>()) {}

QFuture<void> SystemProxies::resolve(const QUrl& url) {
    if (environmentProxyFor(url, m_environment)) {
        return QtFuture::makeReadyFuture();
    }
    const QString key = originKey(url);
    const QMutexLocker lock(&m_kept->mutex);
    if (m_kept->proxies.contains(key)) {
        return QtFuture::makeReadyFuture();
    }
    if (const auto running = m_kept->lookups.constFind(key); running != m_kept->lookups.constEnd()) {
        if (!running->overdue) {
            return running->answered;
        }
        if (const auto earlier = m_kept->earlier.constFind(key); earlier != m_kept->earlier.constEnd()) {
            qCInfo(lcNetwork).noquote() << "the platform's proxy lookup for" << key
                                        << "still hangs: its last decision serves meanwhile";
            m_kept->proxies.insert(key, *earlier);
        }
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> lookup = QtConcurrent::run(
        &platformLookups(), [kept = m_kept, platform = m_platform, key, network = m_kept->network,
                             query = QNetworkProxyQuery(asRequested(url))] {
            const QList<QNetworkProxy> proxies = orDirect(platform(query));
            const QMutexLocker done(&kept->mutex);
            if (kept->network != network) {
                return; // the platform answered for a network that is gone
            }
            kept->proxies.insert(key, proxies);
            kept->earlier.insert(key, proxies);
            kept->lookups.remove(key);
        });
    m_kept->lookups.insert(key, {lookup, false});
    return lookup;
}

bool SystemProxies::decided(const QUrl& url) const {
    if (environmentProxyFor(url, m_environment)) {
        return true;
    }
    const QString key = originKey(url);
    const QMutexLocker lock(&m_kept->mutex);
    return m_kept->direct.contains(key) || m_kept->proxies.contains(key);
}

void SystemProxies::overdue(const QUrl& url) {
    const QMutexLocker lock(&m_kept->mutex);
    if (const auto running = m_kept->lookups.find(originKey(url)); running != m_kept->lookups.end()) {
        running->overdue = true;
    }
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
    const QMutexLocker lock(&m_kept->mutex);
    m_kept->proxies.remove(originKey(url));
}

void SystemProxies::forgetAll() {
    const QMutexLocker lock(&m_kept->mutex);
    ++m_kept->network;
    m_kept->proxies.clear();
    m_kept->direct.clear();
    m_kept->lookups.clear(); // those still running are the old network's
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
