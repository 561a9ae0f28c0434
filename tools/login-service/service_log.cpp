/*
 * Writes time-stamped lines to one stream, one entry at a time under a mutex. request() decides
 * whether a client's line goes out and adds the counts of those held back, while note() skips that
 * step. Both end in write(), which flushes each entry and carries the number of failed ones
 * forward.
 */
#include "service_log.h"

#include <array>
#include <ctime>

namespace login_service {

ServiceLog::ServiceLog(std::ostream& out, std::function<Steady::time_point()> steady, std::size_t maxClients)
    : m_out(out), m_steady(std::move(steady)), m_maxClients(maxClients) {}

std::string ServiceLog::timeNow() {
    std::array<char, 32> text{};
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text.data();
}

void ServiceLog::write(const std::string& text) {
    const std::string stamp = timeNow();
    // This line goes to the same stream as the entry, so when the stream still fails the count is
    // kept and grows by one for the new entry.
    if (m_lost > 0) {
        m_out << stamp << ' ' << m_lost << " log entries before this one could not be written\n";
    }
    m_out << stamp << ' ' << text << '\n';
    m_out.flush();
    if (m_out.good()) {
        m_lost = 0;
        return;
    }
    // The stream stops writing once a write failed: it is asked again at the next entry.
    m_out.clear();
    ++m_lost;
}

void ServiceLog::note(const std::string& text) {
    const std::lock_guard lock(m_mutex);
    write(text);
}

void ServiceLog::request(const std::string& client, const std::string& line) {
    const std::lock_guard lock(m_mutex);
    const auto now = m_steady();
    auto it = m_clients.find(client);
    // A held-back line does not move last: after a line at 0 s and five more by 0.9 s, one at 1.0
    // s is written and reports 5 more.
    if (it != m_clients.end() && now - it->second.last < std::chrono::seconds(1)) {
        ++it->second.leftOut;
        return;
    }
    if (it == m_clients.end()) {
        if (m_clients.size() >= m_maxClients) {
            // An entry a second old no longer holds its client back, so it can go; its count moves
            // to the shared one and is still reported.
            std::erase_if(m_clients, [&](const auto& entry) {
                if (now - entry.second.last < std::chrono::seconds(1)) {
                    return false;
                }
                m_leftOutOfOthers += entry.second.leftOut;
                return true;
            });
        }
        if (m_clients.size() >= m_maxClients) {
            ++m_leftOutOfOthers;
            return;
        }
        it = m_clients.emplace(client, Client{}).first;
    }
    std::string text = line;
    if (it->second.leftOut > 0) {
        text += " (and " + std::to_string(it->second.leftOut) + " more from " + client + " not logged)";
    }
    if (m_leftOutOfOthers > 0) {
        text += " (and " + std::to_string(m_leftOutOfOthers) + " more from other clients not logged)";
        m_leftOutOfOthers = 0;
    }
    it->second = Client{now, 0};
    write(text);
}

} // namespace login_service
