/*
 * Reduces a URL to the parts that tell origins apart; the port and the key both build on the
 * normalised scheme.
 */
#include "core/network/origin.h"

namespace tolvane {

QString requestSchemeOf(const QUrl& url) {
    QString scheme = url.scheme().toLower();
    scheme.remove(QStringLiteral("preconnect-"));
    return scheme;
}

quint16 portOf(const QUrl& url) {
    // Without an explicit port, "preconnect-http" gives 80 and "https" 443.
    return static_cast<quint16>(url.port(requestSchemeOf(url) == u"http" ? 80 : 443));
}

QString originKey(const QUrl& url) {
    return requestSchemeOf(url) + u' ' + url.host().toLower() + u' ' + QString::number(portOf(url));
}

} // namespace tolvane
