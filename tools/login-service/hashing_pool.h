#pragma once

#include <cstddef>
#include <cstdint>

namespace login_service {

/// How many threads check passwords at once: one a core, but no more than the memory the service may use
/// holds hashes at once (an Argon2id check takes its cost in memory for as long as it runs), and at least
/// one. Cases, at the default cost of 19 MiB:
///   2 cores, 24 GiB: 2;   15 cores, 24 GiB: 15;   64 cores, 512 MiB to use: 26;   4 cores, 10 MiB: 1.
std::size_t hashingThreadsFor(std::size_t cores, std::uint64_t memoryBytes, std::size_t hashMiB);

/// The memory hashes may take here: half of what the machine has available now, or of the service's own
/// limit where it runs in a control group that sets one (a systemd unit's MemoryMax=), whichever is less.
std::uint64_t memoryForHashing();

} // namespace login_service
