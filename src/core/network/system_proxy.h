#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QStringView>
#include <QUrl>

#include <functional>
#include <optional>

namespace tolvane {

/// Reads one environment variable; empty when unset.
using EnvironmentReader = std::function<QByteArray(const char* name)>;

/// The proxy the environment names for a request to url, read as curl reads it: https_proxy or HTTPS_PROXY
/// for https (http_proxy, lower case only, for http), then all_proxy or ALL_PROXY; no_proxy or NO_PROXY lists
/// the hosts reached directly. nullopt when the environment names no proxy for the URL's scheme.
std::optional<QList<QNetworkProxy>> environmentProxyFor(const QUrl& url,
                                                        const EnvironmentReader& environment);

/// Whether a no_proxy list names host, as curl matches it: "*" names every host; a name names itself and
/// every host under it (a leading dot changes nothing); an address names itself, and an address with a
/// prefix length (127.0.0.0/8, fe80::/10) every address in that range. Case and a trailing dot are ignored.
bool noProxyNames(QStringView noProxy, const QString& host);

/// The proxies for the HTTP client: the environment's, as above, and otherwise the platform's own settings
/// (libproxy on Linux desktops, the system's proxy settings on phones).
class SystemProxyFactory final : public QNetworkProxyFactory {
public:
    explicit SystemProxyFactory(EnvironmentReader environment = [](const char* name) {
        return qgetenv(name);
    });

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;

private:
    EnvironmentReader m_environment;
};

} // namespace tolvane
