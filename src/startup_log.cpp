/*
 * Defines the start-up logging category, with debug messages off by default.
 */
#include "startup_log.h"

namespace tolvane {

Q_LOGGING_CATEGORY(lcStartup, "tolvane.startup", QtInfoMsg)

} // namespace tolvane
