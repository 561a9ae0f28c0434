/*
 * Claims the one preparation slot or changes nothing; m_atMostEvery spaces starts, not ends, and a
 * claim lasts until ended().
 */
#include "core/network/connection_preparation.h"

namespace tolvane {

bool ConnectionPreparation::tryStart() {
    if (m_running || m_loginsInFlight > 0) {
        return false;
    }
    const auto now = m_clock();
    if (m_lastStart && now - *m_lastStart < m_atMostEvery) {
        return false;
    }
    m_running = true;
    m_lastStart = now;
    return true;
}

} // namespace tolvane
