#include "throttle.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace login_service {
namespace {

std::string digestOf(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return {reinterpret_cast<const char*>(digest.data()), size};
}

} // namespace

Throttle::Throttle(Settings settings, std::function<Clock::time_point()> now)
    : m_settings(settings), m_now(std::move(now)) {}

Throttle::Keys Throttle::keysOf(const std::string& client, std::string_view username) {
    // Counted by the name as given, known or not, but kept as a digest: a name of 64 KiB takes 32 bytes.
    std::string name = digestOf(username);
    std::string pair = name + client;
    return {client, std::move(name), std::move(pair)};
}

std::chrono::seconds Throttle::untilExpiry(const Counter& counter, Clock::time_point now) const {
    const auto left = std::chrono::ceil<std::chrono::seconds>(counter.since + m_settings.window - now);
    return std::max(left, std::chrono::seconds(1));
}

std::chrono::seconds Throttle::wait(const Keys& keys, Clock::time_point now) const {
    if (const auto it = m_clients.find(keys.client);
        it != m_clients.end() && it->second.failures >= m_settings.failuresPerAddress) {
        return untilExpiry(it->second, now);
    }
    if (const auto it = m_usernames.find(keys.username);
        it != m_usernames.end() && it->second.failures >= m_settings.failuresPerUsername) {
        if (const auto pair = m_pairs.find(keys.pair); pair != m_pairs.end()) {
            return untilExpiry(pair->second, now);
        }
    }
    return std::chrono::seconds(0);
}

std::chrono::seconds Throttle::retryAfter(const std::string& client, std::string_view username) {
    const Keys keys = keysOf(client, username);
    const std::lock_guard lock(m_mutex);
    const auto now = m_now();
    dropExpired(now);
    return wait(keys, now);
}

std::chrono::seconds Throttle::attempt(const std::string& client, std::string_view username) {
    const Keys keys = keysOf(client, username);
    const std::lock_guard lock(m_mutex);
    const auto now = m_now();
    dropExpired(now);
    if (const auto left = wait(keys, now); left.count() > 0) {
        return left;
    }
    count(m_clients, keys.client, now);
    count(m_usernames, keys.username, now);
    count(m_pairs, keys.pair, now);
    return std::chrono::seconds(0);
}

void Throttle::succeeded(const std::string& client, std::string_view username) {
    const Keys keys = keysOf(client, username);
    const std::lock_guard lock(m_mutex);
    for (auto [counters, key] : {std::pair{&m_clients, &keys.client}, std::pair{&m_usernames, &keys.username},
                                 std::pair{&m_pairs, &keys.pair}}) {
        if (const auto it = counters->find(*key); it != counters->end() && it->second.failures > 0) {
            --it->second.failures;
        }
    }
}

void Throttle::dropExpired(Clock::time_point now) {
    while (!m_expiries.empty() && now - m_expiries.front().since >= m_settings.window) {
        const Expiry& expiry = m_expiries.front();
        // A counter pushed out early (below) has gone already; one of that key made later has its own entry.
        if (const auto it = expiry.counters->find(expiry.key);
            it != expiry.counters->end() && it->second.since == expiry.since) {
            expiry.counters->erase(it);
        }
        m_expiries.pop_front();
    }
}

void Throttle::count(Counters& counters, const std::string& key, Clock::time_point now) {
    auto it = counters.find(key);
    if (it == counters.end()) {
        if (counters.size() >= m_settings.maxEntries) {
            // Every counter is live (dropExpired ran): the oldest makes room.
            counters.erase(
                std::min_element(counters.begin(), counters.end(), [](const auto& a, const auto& b) {
                    return a.second.since < b.second.since;
                }));
        }
        it = counters.emplace(key, Counter{0, now}).first;
        m_expiries.push_back({now, &counters, key});
        if (m_expiries.size() > 4 * m_settings.maxEntries) {
            // Counters pushed out early leave their entries behind; keep only those of live counters.
            std::erase_if(m_expiries, [](const Expiry& expiry) {
                const auto live = expiry.counters->find(expiry.key);
                return live == expiry.counters->end() || live->second.since != expiry.since;
            });
        }
    }
    ++it->second.failures;
}

std::size_t Throttle::entries() const {
    const std::lock_guard lock(m_mutex);
    return m_clients.size() + m_usernames.size() + m_pairs.size();
}

std::size_t Throttle::keyBytes() const {
    const std::lock_guard lock(m_mutex);
    std::size_t bytes = 0;
    for (const Counters* counters : {&m_clients, &m_usernames, &m_pairs}) {
        for (const auto& [key, counter] : *counters) {
            bytes += key.size();
        }
    }
    for (const Expiry& expiry : m_expiries) {
        bytes += expiry.key.size();
    }
    return bytes;
}

} // namespace login_service
