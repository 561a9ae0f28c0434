#pragma once

#include <QLoggingCategory>

namespace tolvane {

/// "tolvane.startup": a start-up that failed at warning level, a connection not prepared at debug level.
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

} // namespace tolvane
