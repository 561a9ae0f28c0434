/*
 * Works out how many passwords may be hashed at once. memoryForHashing() halves the smaller of two
 * figures, the machine's available memory and what the control group leaves, and
 * hashingThreadsFor() divides such a figure by the cost of one hash. A source that cannot be read
 * or sets no limit counts as the largest 64-bit number, so it drops out of the minimum.
 */
#include "hashing_pool.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace login_service {
namespace {

/// A number read from a file of the kernel's ("max" and anything unreadable: none).
std::uint64_t numberIn(const std::string& path) {
    std::ifstream file(path);
    std::uint64_t value = 0;
    if (!(file >> value)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return value;
}

std::uint64_t availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream words(line);
        std::string name;
        std::uint64_t kib = 0;
        if (words >> name >> kib && name == "MemAvailable:") {
            return kib * 1024;
        }
    }
    return std::numeric_limits<std::uint64_t>::max();
}

/// The memory limit of this process's control group (cgroup v2), less what it uses already.
std::uint64_t groupMemoryLeft() {
    std::ifstream group("/proc/self/cgroup");
    std::string line;
    while (std::getline(group, line)) {
        if (line.rfind("0::", 0) != 0) {
            continue;
        }
        // A line "0::/system.slice/x" names the folder /sys/fs/cgroup/system.slice/x.
        const std::string folder = "/sys/fs/cgroup" + line.substr(3);
        const std::uint64_t limit = numberIn(folder + "/memory.max");
        const std::uint64_t used = numberIn(folder + "/memory.current");
        if (limit == std::numeric_limits<std::uint64_t>::max()) {
            return limit;
        }
        return used == std::numeric_limits<std::uint64_t>::max() || used > limit ? limit : limit - used;
    }
    return std::numeric_limits<std::uint64_t>::max();
}

} // namespace

std::size_t hashingThreadsFor(std::size_t cores, std::uint64_t memoryBytes, std::size_t hashMiB) {
    // At least 1 MiB, since a cost of zero would divide by zero on the next line.
    const std::uint64_t perHash = std::uint64_t{std::max<std::size_t>(hashMiB, 1)} << 20;
    // Compared in 64 bits and capped at cores before the cast, so a huge memory figure cannot be
    // cut short where size_t is narrower.
    const auto byMemory = static_cast<std::size_t>(std::min<std::uint64_t>(memoryBytes / perHash, cores));
    return std::max<std::size_t>(std::min(cores, byMemory), 1);
}

std::uint64_t memoryForHashing() {
    return std::min(availableMemory(), groupMemoryLeft()) / 2;
}

} // namespace login_service
