#pragma once

#include <QtGlobal>

#include <algorithm>

namespace tolvane::test {

/// Slow runs (valgrind, emulation) stretch every time bound by this factor: TOLVANE_TEST_TIME_SCALE, at
/// least 1.
inline int timeScale() {
    return std::max(1, qEnvironmentVariableIntValue("TOLVANE_TEST_TIME_SCALE"));
}

} // namespace tolvane::test
