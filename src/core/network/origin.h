#pragma once

#include <QString>
#include <QUrl>

namespace tolvane {

/// The one key under which everything learnt about the way to a URL's origin is kept: scheme, host (lower
/// case) and port. A connection prepared ahead has the key of the request it is made for.
QString originKey(const QUrl& url);

/// The scheme a request to url speaks: a prepared connection's is that of the request it is made for.
QString requestSchemeOf(const QUrl& url);

/// url's port, or its scheme's default.
quint16 portOf(const QUrl& url);

} // namespace tolvane
