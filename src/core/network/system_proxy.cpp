#include "core/network/system_proxy.h"

#include "core/network/network_log.h"

#include <QHostAddress>

namespace tolvane {
namespace {

QString withoutTrailingDot(QString name) {
    if (name.endsWith(u'.')) {
        name.chop(1);
    }
    return name.toLower();
}

bool entryNames(QString entry, const QString& host, const QHostAddress& hostAddress) {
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
    // A prepared connection ("preconnect-https") goes where the request it is made for will go.
    QString scheme = url.scheme().toLower();
    scheme.remove(QStringLiteral("preconnect-"));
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

} // namespace

bool noProxyNames(QStringView noProxy, const QString& host) {
    const QString name = withoutTrailingDot(host);
    const QHostAddress address(name);
    for (const auto entry : noProxy.split(u',', Qt::SkipEmptyParts)) {
        const auto trimmed = entry.trimmed();
        if (!trimmed.isEmpty() && entryNames(trimmed.toString(), name, address)) {
            return true;
        }
    }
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
    // A prepared connection ("preconnect-https") goes where the request it is made for will go.
    QString scheme = url.scheme().toLower();
    scheme.remove(QStringLiteral("preconnect-"));
    // Only the lower-case http_proxy: a CGI program's HTTP_PROXY is a header the client sent.
    QByteArray proxy = scheme == u"https"  ? first({"https_proxy", "HTTPS_PROXY"})
                       : scheme == u"http" ? first({"http_proxy"})
                                           : QByteArray();
    if (proxy.isEmpty()) {
        proxy = first({"all_proxy", "ALL_PROXY"});
    }
    if (proxy.isEmpty()) {
        return std::nullopt;
    }
    if (noProxyNames(QString::fromUtf8(first({"no_proxy", "NO_PROXY"})), url.host())) {
        return QList<QNetworkProxy>{QNetworkProxy::NoProxy};
    }
    return QList<QNetworkProxy>{proxyOf(proxy)};
}

SystemProxyFactory::SystemProxyFactory(EnvironmentReader environment)
    : m_environment(std::move(environment)) {}

QList<QNetworkProxy> SystemProxyFactory::queryProxy(const QNetworkProxyQuery& query) {
    auto proxies = environmentProxyFor(query.url(), m_environment);
    if (!proxies) {
        proxies = systemProxyForQuery(query);
        if (proxies->isEmpty()) {
            proxies->append(QNetworkProxy::NoProxy);
        }
    }
    if (!proxies->isEmpty() && proxies->first().type() != QNetworkProxy::NoProxy) {
        qCDebug(lcNetwork).noquote() << "through the proxy" << proxies->first().hostName()
                                     << proxies->first().port();
    }
    return *proxies;
}

} // namespace tolvane
