#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

namespace login_service {

/// The service's log, one line an entry, each with its time: the service's own notes, and a line per
/// request. What a client can make it write is bounded: at most one of its request lines a second, and the
/// next one written says how many were left out, so a flood of requests cannot fill the disk or the
/// journal. A write that fails (a full disk, a pipe that stalls) does not silence the log for good: the
/// next entry is written again, after a line that says how many were lost. Safe to use from any thread.
class ServiceLog {
public:
    using Steady = std::chrono::steady_clock;

    explicit ServiceLog(std::ostream& out, std::function<Steady::time_point()> steady = Steady::now,
                        std::size_t maxClients = 10'000);

    /// A note of the service's own (start, reload, the store): always written.
    void note(const std::string& text);
    /// A request's line (already escaped), from client: written unless the client had one written within
    /// the last second.
    void request(const std::string& client, const std::string& line);

    /// "2027-01-02T16:31:48Z", now.
    static std::string timeNow();

private:
    struct Client {
        Steady::time_point last;
        std::size_t leftOut = 0;
    };
    void write(const std::string& text); // under m_mutex

    std::ostream& m_out;
    std::function<Steady::time_point()> m_steady;
    std::size_t m_maxClients;
    std::mutex m_mutex;
    std::map<std::string, Client> m_clients;
    std::size_t m_leftOutOfOthers = 0; ///< of clients no longer kept
    std::size_t m_lost = 0;            ///< entries whose write failed
};

} // namespace login_service
