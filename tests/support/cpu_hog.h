#pragma once

#include <sys/types.h>

namespace tolvane::test {

/// A second process that keeps one core busy for as long as this lives, so that races show up. Spawned
/// directly: QProcess's child reaping upsets valgrind.
class CpuHog {
public:
    CpuHog();
    ~CpuHog();
    CpuHog(const CpuHog&) = delete;
    CpuHog& operator=(const CpuHog&) = delete;
    CpuHog(CpuHog&&) = delete;
    CpuHog& operator=(CpuHog&&) = delete;

private:
    pid_t m_pid = 0;
};

} // namespace tolvane::test
