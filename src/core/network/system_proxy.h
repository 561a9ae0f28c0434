#pragma once

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSet>
#include <QStringView>
#include <QUrl>

#include <functional>
#include <optional>

namespace tolvane {

/// Reads one environment variable; empty when unset.
using EnvironmentReader = std::function<QByteArray(const char* name)>;

/// The platform's own proxy settings for a query (desktop settings, a PAC script, WPAD): may take seconds.
using PlatformProxyLookup = std::function<QList<QNetworkProxy>(const QNetworkProxyQuery& query)>;

/// The proxy the environment names for a request to url, read as curl reads it: https_proxy or HTTPS_PROXY
/// for https (http_proxy, lower case only, for http), then all_proxy or ALL_PROXY; no_proxy or NO_PROXY lists
/// the hosts reached directly. A connection prepared ahead ("preconnect-https") counts as https. nullopt only
/// when the environment names no proxy at all: once it names any, it decides, so http_proxy alone leaves
/// https direct (it never serves https, as the platform's own fallback would make it).
std::optional<QList<QNetworkProxy>> environmentProxyFor(const QUrl& url,
                                                        const EnvironmentReader& environment);

/// Whether a no_proxy list names host, as curl matches it: "*" names every host; a name names itself and
/// every host under it (a leading dot changes nothing); an address names itself, and an address with a
/// prefix length (127.0.0.0/8, fe80::/10) every address in that range. Case and a trailing dot are ignored.
bool noProxyMatches(QStringView noProxy, const QString& host);

/// The proxies for the HTTP client: the environment's, as above, and otherwise the platform's own settings
/// (libproxy on Linux desktops, the system's proxy settings on phones). One decision for everything that
/// connects: a prepared connection is asked about as the request it is made for.
///
/// The platform's answer may take seconds (a PAC script, WPAD), and Qt asks for it synchronously on the
/// thread that sends the request. So it is looked up ahead, off that thread, by resolve(), and kept until the
/// network changes; queryProxy() only reads what resolve() found.
class SystemProxyFactory final : public QNetworkProxyFactory {
public:
    explicit SystemProxyFactory(
        EnvironmentReader environment = [](const char* name) { return qgetenv(name); },
        PlatformProxyLookup platform = &QNetworkProxyFactory::systemProxyForQuery);

    /// Makes the proxies for url ready for queryProxy(): finished at once when the environment decides or
    /// the platform's answer is kept, else when a lookup on the thread pool has kept it.
    QFuture<void> resolve(const QUrl& url);

    /// The proxies resolve() made ready; for a URL it has not resolved, an unusable proxy, so that nothing
    /// is sent rather than sent around the platform's proxy.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;

    /// url names by its address a host whose requests go direct (AddressRoutes): it goes direct too, whatever
    /// no_proxy says of the address.
    void keepDirect(const QUrl& url);

private:
    void forgetOnNetworkChange();

    EnvironmentReader m_environment;
    PlatformProxyLookup m_platform;
    QMutex m_mutex;
    QHash<QString, QList<QNetworkProxy>> m_kept; ///< by scheme, host and port
    QHash<QString, QFuture<void>> m_lookups;     ///< running, by the same key
    QSet<QString> m_direct;                      ///< keepDirect(), by the same key
    bool m_watchingNetwork = false;
};

} // namespace tolvane
