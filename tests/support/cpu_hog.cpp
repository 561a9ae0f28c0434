/*
 * Spawns a shell that loops without end, then kills and reaps it on destruction. A pid of 0 marks
 * a failed spawn, with nothing to kill.
 */
#include "support/cpu_hog.h"

#include <array>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

namespace tolvane::test {

CpuHog::CpuHog() {
    std::array<const char*, 4> argv{"sh", "-c", "while :; do :; done", nullptr};
    if (posix_spawnp(&m_pid, "sh", nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
        m_pid = 0;
    }
}

CpuHog::~CpuHog() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

} // namespace tolvane::test
