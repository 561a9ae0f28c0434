/*
 * Reduces a URL to a comparable key of scheme, host and port.
 */
#include "core/network/origin.h"

#include "core/network/qt_internals.h"

namespace tolvane {

QString requestSchemeOf(const QUrl& url) {
    return requestedScheme(url);
}

quint16 portOf(const QUrl& url) {
    return static_cast<quint16>(url.port(requestSchemeOf(url) == u"http" ? 80 : 443));
}

QString originKey(const QUrl& url) {
    // Under https, Host and host:443 both become "https host 443".
    return requestSchemeOf(url) + u' ' + url.host().toLower() + u' ' + QString::number(portOf(url));
}

} // namespace tolvane
