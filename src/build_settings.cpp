#include "build_settings.h"
#include "tolvane_config.h"

namespace tolvane {

// Compiled into each executable with that executable's settings (tolvane_config.h).
BuildSettings BuildSettings::compiledIn() {
    return {QStringLiteral(TOLVANE_LOGIN_HOST), QStringLiteral(TOLVANE_PROBE_TARGETS),
            QStringLiteral(TOLVANE_DEV_CA), QStringLiteral(TOLVANE_PINNED_KEYS),
            QStringLiteral(TOLVANE_PREPARE_WITHIN_MS)};
}

} // namespace tolvane
