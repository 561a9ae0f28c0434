/*
 * Defines the registry's log category, whose debug messages are off by default.
 */
#include "core/di/registry_log.h"

namespace tolvane {

Q_LOGGING_CATEGORY(lcRegistry, "tolvane.registry", QtInfoMsg)

} // namespace tolvane
