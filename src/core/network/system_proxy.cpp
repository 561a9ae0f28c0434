#include "core/network/system_proxy.h"

#include "core/network/network_log.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QNetworkInformation>
#include <QtConcurrent/QtConcurrentRun>

namespace tolvane {
namespace {

QString withoutTrailingDot(QString name) {
    if (name.endsWith(u'.')) {
        name.chop(1);
    }
    return name.toLower();
}

bool entryMatches(QString entry, const QString& host, const QHostAddress& hostAddress) {
    if (entry == u"*") {
        return true;
    }
    if (!hostAddress.isNull()) {
        if (entry.startsWith(u'[') && entry.endsWith(u']')) {
            entry = entry.mid(1, entry.size() - 2);
        }
        if (entry.contains(u'/')) {
            const auto subnet = QHostAddress::parseSubnet(entry);
            return !subnet.first.isNull() && hostAddress.isInSubnet(subnet);
        }
        return QHostAddress(entry) == hostAddress;
    }
    while (entry.startsWith(u'.')) {
        entry.remove(0, 1);
    }
    entry = withoutTrailingDot(entry);
    return !entry.isEmpty() && (host == entry || host.endsWith(u'.' + entry));
}

// A proxy URL as curl takes it: the scheme defaults to http and the port to 1080.
QNetworkProxy proxyOf(const QByteArray& text) {
    const QUrl url(QString::fromUtf8(text.contains("://") ? text : "http://" + text));
    const QString scheme = url.scheme().toLower();
    QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
    if (scheme == u"socks5" || scheme == u"socks5h") {
        type = QNetworkProxy::Socks5Proxy;
    } else if (scheme != u"http" || !url.isValid() || url.host().isEmpty()) {
        // An HTTPS or SOCKS4 proxy is beyond this client: nothing is sent rather than sent around the proxy.
        qCWarning(lcNetwork).noquote() << "the proxy setting is not one this client can use (an http:// or"
                                       << "socks5:// URL): no request is sent";
        return {QNetworkProxy::HttpProxy, QString(), 0};
    }
    QNetworkProxy proxy(type, url.host(), static_cast<quint16>(url.port(1080)));
    proxy.setUser(url.userName());
    proxy.setPassword(url.password());
    return proxy;
}

// A prepared connection ("preconnect-https") goes where the request it is made for will go.
QString schemeOf(const QUrl& url) {
    QString scheme = url.scheme().toLower();
    scheme.remove(QStringLiteral("preconnect-"));
    return scheme;
}

QUrl asRequested(QUrl url) {
    url.setScheme(schemeOf(url));
    return url;
}

QString keyOf(const QUrl& url) {
    const QString scheme = schemeOf(url);
    return scheme + u' ' + url.host().toLower() + u' ' +
           QString::number(url.port(scheme == u"http" ? 80 : 443));
}

QList<QNetworkProxy> orDirect(QList<QNetworkProxy> proxies) {
    if (proxies.isEmpty()) {
        proxies.append(QNetworkProxy::NoProxy);
    }
    return proxies;
}

} // namespace

bool noProxyMatches(QStringView noProxy, const QString& host) {
    const QString name = withoutTrailingDot(host);
    const QHostAddress address(name);
    const auto entries = noProxy.split(u',', Qt::SkipEmptyParts);
    return std::any_of(entries.begin(), entries.end(), [&](QStringView entry) {
        const auto trimmed = entry.trimmed();
        return !trimmed.isEmpty() && entryMatches(trimmed.toString(), name, address);
    });
    return false;
}

std::optional<QList<QNetworkProxy>> environmentProxyFor(const QUrl& url,
                                                        const EnvironmentReader& environment) {
    const auto first = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (auto value = environment(name).trimmed(); !value.isEmpty()) {
                return value;
            }
        }
        return QByteArray();
    };
    const QString scheme = schemeOf(url);
    // Only the lower-case http_proxy: a CGI program's HTTP_PROXY is a header the client sent.
    const QByteArray forHttps = first({"https_proxy", "HTTPS_PROXY"});
    const QByteArray forHttp = first({"http_proxy"});
    const QByteArray forAll = first({"all_proxy", "ALL_PROXY"});
    if (forHttps.isEmpty() && forHttp.isEmpty() && forAll.isEmpty()) {
        return std::nullopt;
    }
    QByteArray proxy = scheme == u"https" ? forHttps : scheme == u"http" ? forHttp : QByteArray();
    if (proxy.isEmpty()) {
        proxy = forAll;
    }
    if (proxy.isEmpty()) {
        return QList<QNetworkProxy>{QNetworkProxy::NoProxy};
    }
    if (noProxyMatches(QString::fromUtf8(first({"no_proxy", "NO_PROXY"})), url.host())) {
        return QList<QNetworkProxy>{QNetworkProxy::NoProxy};
    }
    return QList<QNetworkProxy>{proxyOf(proxy)};
}

SystemProxyFactory::SystemProxyFactory(EnvironmentReader environment, PlatformProxyLookup platform)
    : m_environment(std::move(environment)), m_platform(std::move(platform)) {}

QFuture<void> SystemProxyFactory::resolve(const QUrl& url) {
    if (environmentProxyFor(url, m_environment)) {
        return QtFuture::makeReadyFuture();
    }
    forgetOnNetworkChange();
    const QString key = keyOf(url);
    const QMutexLocker lock(&m_mutex);
    if (m_kept.contains(key)) {
        return QtFuture::makeReadyFuture();
    }
    if (const auto running = m_lookups.constFind(key); running != m_lookups.constEnd()) {
        return *running;
    }
    QFuture<void> lookup = QtConcurrent::run([this, key, query = QNetworkProxyQuery(asRequested(url))] {
        const QList<QNetworkProxy> proxies = orDirect(m_platform(query));
        const QMutexLocker done(&m_mutex);
        m_kept.insert(key, proxies);
        m_lookups.remove(key);
    });
    m_lookups.insert(key, lookup);
    return lookup;
}

void SystemProxyFactory::forgetOnNetworkChange() {
    if (m_watchingNetwork) {
        return;
    }
    m_watchingNetwork = true;
    // Where the platform tells of network changes, a new network may have other proxy settings.
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged,
                         QNetworkInformation::instance(), [this] {
                             const QMutexLocker lock(&m_mutex);
                             m_kept.clear();
                         });
    }
}

void SystemProxyFactory::keepDirect(const QUrl& url) {
    const QMutexLocker lock(&m_mutex);
    m_direct.insert(keyOf(url));
}

QList<QNetworkProxy> SystemProxyFactory::queryProxy(const QNetworkProxyQuery& query) {
    {
        const QMutexLocker lock(&m_mutex);
        if (m_direct.contains(keyOf(query.url()))) {
            return {QNetworkProxy::NoProxy};
        }
    }
    auto proxies = environmentProxyFor(query.url(), m_environment);
    if (!proxies) {
        const QMutexLocker lock(&m_mutex);
        if (const auto kept = m_kept.constFind(keyOf(query.url())); kept != m_kept.constEnd()) {
            proxies = *kept;
        } else {
            qCWarning(lcNetwork).noquote() << "the platform's proxy for" << schemeOf(query.url())
                                           << "was not looked up ahead: no request is sent";
            proxies = QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::HttpProxy, QString(), 0)};
        }
    }
    if (!proxies->isEmpty() && proxies->first().type() != QNetworkProxy::NoProxy) {
        qCDebug(lcNetwork).noquote() << "through the proxy" << proxies->first().hostName()
                                     << proxies->first().port();
    }
    return *proxies;
}

} // namespace tolvane
