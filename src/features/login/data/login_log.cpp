/*
 * Defines the login log category, with info as its default threshold.
 */
#include "features/login/data/login_log.h"

namespace tolvane {

Q_LOGGING_CATEGORY(lcLogin, "tolvane.login", QtInfoMsg)

} // namespace tolvane
