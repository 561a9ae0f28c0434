#pragma once

#include <QString>

namespace tolvane {

/// The build settings as they were compiled in, still as text. Nothing but start-up reads them, through
/// Endpoints::from, which checks them.
struct BuildSettings {
    QString loginHost;       // TOLVANE_LOGIN_HOST
    QString probeTargets;    // TOLVANE_PROBE_TARGETS
    QString devCa;           // TOLVANE_DEV_CA
    QString pinnedKeys;      // TOLVANE_PINNED_KEYS
    QString prepareWithinMs; // TOLVANE_PREPARE_WITHIN_MS, empty for the client's own limit

    /// Defined by the settings library the executable links (tolvane_settings for the app).
    static BuildSettings compiledIn();
};

} // namespace tolvane
