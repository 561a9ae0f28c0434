#pragma once

#include <QLoggingCategory>

namespace tolvane {

/// "tolvane.network": the HTTP client's and the connectivity checker's diagnostics. Failures at warning
/// level, the normal path at debug level (off unless QT_LOGGING_RULES turns it on). Never a header value or a
/// body.
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)

} // namespace tolvane
