/*
 * Defines the category with info as its lowest level enabled by default.
 */
#include "core/network/network_log.h"

namespace tolvane {

Q_LOGGING_CATEGORY(lcNetwork, "tolvane.network", QtInfoMsg)

} // namespace tolvane
