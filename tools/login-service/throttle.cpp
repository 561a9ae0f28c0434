#include "throttle.h"

#include <algorithm>

namespace login_service {

Throttle::Throttle(Settings settings, std::function<Clock::time_point()> now)
    : m_settings(settings), m_now(std::move(now)) {}

const Throttle::Counter* Throttle::live(const Counters& counters, const std::string& key,
                                        Clock::time_point now) const {
    const auto it = counters.find(key);
    return it != counters.end() && now - it->second.since < m_settings.window ? &it->second : nullptr;
}

std::chrono::seconds Throttle::untilExpiry(const Counter& counter, Clock::time_point now) const {
    const auto left = std::chrono::ceil<std::chrono::seconds>(counter.since + m_settings.window - now);
    return std::max(left, std::chrono::seconds(1));
}

std::chrono::seconds Throttle::retryAfter(const std::string& address, const std::string& username) {
    const std::lock_guard lock(m_mutex);
    const auto now = m_now();
    if (const auto* byAddress = live(m_addresses, address, now);
        byAddress && byAddress->failures >= m_settings.failuresPerAddress) {
        return untilExpiry(*byAddress, now);
    }
    const auto* byUsername = live(m_usernames, username, now);
    if (byUsername && byUsername->failures >= m_settings.failuresPerUsername) {
        if (const auto* pair = live(m_pairs, username + '\n' + address, now)) {
            return untilExpiry(*pair, now);
        }
    }
    return std::chrono::seconds(0);
}

void Throttle::failed(const std::string& address, const std::string& username) {
    const std::lock_guard lock(m_mutex);
    const auto now = m_now();
    count(m_addresses, address, now);
    count(m_usernames, username, now);
    count(m_pairs, username + '\n' + address, now);
}

void Throttle::count(Counters& counters, const std::string& key, Clock::time_point now) {
    auto it = counters.find(key);
    if (it == counters.end()) {
        if (counters.size() >= m_settings.maxEntries) {
            std::erase_if(counters,
                          [&](const auto& entry) { return now - entry.second.since >= m_settings.window; });
        }
        if (counters.size() >= m_settings.maxEntries) {
            counters.erase(
                std::min_element(counters.begin(), counters.end(), [](const auto& a, const auto& b) {
                    return a.second.since < b.second.since;
                }));
        }
        it = counters.emplace(key, Counter{0, now}).first;
    } else if (now - it->second.since >= m_settings.window) {
        it->second = Counter{0, now}; // a new window
    }
    ++it->second.failures;
}

std::size_t Throttle::entries() const {
    const std::lock_guard lock(m_mutex);
    return m_addresses.size() + m_usernames.size() + m_pairs.size();
}

} // namespace login_service
