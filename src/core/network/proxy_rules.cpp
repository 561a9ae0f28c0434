/*
 * Turns proxy environment variables into the proxy list for one URL. environmentProxyFor() picks a
 * setting by the request's scheme, falls back to the one for all schemes, lets the no_proxy list
 * overrule it, and only then has proxyOf() parse it. The variables are read through the caller's
 * reader on each call, and no state is kept between calls.
 */
#include "core/network/proxy_rules.h"

#include "core/network/network_log.h"
#include "core/network/origin.h"

#include <QHostAddress>

#include <algorithm>

namespace tolvane {
namespace {

// Used on the host and on name entries alike, so "Example.com." and "example.com" compare equal.
// Only one dot is removed.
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
    // A host that is an address literal is compared by value, never by suffix; an entry that is a
    // name parses to a null address and so does not match.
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
    // The added dot keeps matches on label boundaries: "example.com" covers "a.example.com" but
    // not "badexample.com". An entry made only of dots is empty by now and matches nothing.
    return !entry.isEmpty() && (host == entry || host.endsWith(u'.' + entry));
}

// A proxy URL as curl takes it: the scheme defaults to http and the port to 1080.
QNetworkProxy proxyOf(const QByteArray& text) {
    // Without the added scheme, "proxy:3128" would parse with "proxy" as its scheme.
    const QUrl url(QString::fromUtf8(text.contains("://") ? text : "http://" + text));
    const QString scheme = url.scheme().toLower();
    QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
    if (scheme == u"socks5" || scheme == u"socks5h") {
        type = QNetworkProxy::Socks5Proxy;
    } else if (scheme != u"http" || !url.isValid() || url.host().isEmpty()) {
        // An HTTPS or SOCKS4 proxy is beyond this client: nothing is sent rather than sent around the proxy.
        qCWarning(lcNetwork).noquote() << "the proxy setting is not one this client can use (an http:// or"
                                       << "socks5:// URL): no request is sent";
        return unusableProxy();
    }
    QNetworkProxy proxy(type, url.host(), static_cast<quint16>(url.port(1080)));
    proxy.setUser(url.userName());
    proxy.setPassword(url.password());
    return proxy;
}

} // namespace

QNetworkProxy unusableProxy() {
    return {QNetworkProxy::HttpProxy, QString(), 0};
}

bool noProxyMatches(QStringView noProxy, const QString& host) {
    const QString name = withoutTrailingDot(host);
    const QHostAddress address(name);
    const auto entries = noProxy.split(u',', Qt::SkipEmptyParts);
    return std::any_of(entries.begin(), entries.end(), [&](QStringView entry) {
        const auto trimmed = entry.trimmed();
        return !trimmed.isEmpty() && entryMatches(trimmed.toString(), name, address);
    });
}

std::optional<QList<QNetworkProxy>> environmentProxyFor(const QUrl& url,
                                                        const EnvironmentReader& environment) {
    // A value of only whitespace counts as unset, so the next name is tried.
    const auto first = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (auto value = environment(name).trimmed(); !value.isEmpty()) {
                return value;
            }
        }
        return QByteArray();
    };
    const QString scheme = requestSchemeOf(url);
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
    // An https URL with only http_proxy set ends here: a list holding NoProxy, not nullopt, tells
    // the caller to connect directly.
    if (proxy.isEmpty()) {
        return QList<QNetworkProxy>{QNetworkProxy::NoProxy};
    }
    // Checked before the proxy is parsed, so an excluded host is reached directly even when the
    // setting is unusable, and no warning is logged.
    if (noProxyMatches(QString::fromUtf8(first({"no_proxy", "NO_PROXY"})), url.host())) {
        return QList<QNetworkProxy>{QNetworkProxy::NoProxy};
    }
    return QList<QNetworkProxy>{proxyOf(proxy)};
}

} // namespace tolvane
