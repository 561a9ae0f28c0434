#pragma once

#include <QLoggingCategory>

namespace tolvane {

/// "tolvane.registry": each component as its factory starts to run, at debug level.
Q_DECLARE_LOGGING_CATEGORY(lcRegistry)

} // namespace tolvane
