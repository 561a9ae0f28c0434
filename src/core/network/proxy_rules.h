#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QStringView>
#include <QUrl>

#include <functional>
#include <optional>

namespace tolvane {

/// Reads one environment variable; empty when unset.
using EnvironmentReader = std::function<QByteArray(const char* name)>;

/// The proxy the environment names for a request to url, read as curl reads it: https_proxy or HTTPS_PROXY
/// for https (http_proxy, lower case only, for http), then all_proxy or ALL_PROXY; no_proxy or NO_PROXY lists
/// the hosts reached directly. A connection prepared ahead counts as the request it is made for. nullopt only
/// when the environment names no proxy at all: once it names any, it decides, so http_proxy alone leaves
/// https direct (it never serves https, as the platform's own fallback would make it).
std::optional<QList<QNetworkProxy>> environmentProxyFor(const QUrl& url,
                                                        const EnvironmentReader& environment);

/// Whether a no_proxy list names host, as curl matches it: "*" names every host; a name names itself and
/// every host under it (a leading dot changes nothing); an address names itself, and an address with a
/// prefix length (127.0.0.0/8, fe80::/10) every address in that range. Case and a trailing dot are ignored.
bool noProxyMatches(QStringView noProxy, const QString& host);

/// A proxy that cannot be used: where it stands, nothing is sent rather than sent around the proxy meant.
QNetworkProxy unusableProxy();

} // namespace tolvane
