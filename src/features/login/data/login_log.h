#pragma once

#include <QLoggingCategory>

namespace tolvane {

/// "tolvane.login": how a login ended, as the data layer saw it. Failures at warning level, the normal path
/// at debug level (off unless QT_LOGGING_RULES turns it on). Never a password, a token or an answer's body.
Q_DECLARE_LOGGING_CATEGORY(lcLogin)

} // namespace tolvane
