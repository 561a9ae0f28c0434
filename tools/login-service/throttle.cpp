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

std::chrono::seconds until(Throttle::Clock::time_point end, Throttle::Clock::time_point now) {
    return std::max(std::chrono::ceil<std::chrono::seconds>(end - now), std::chrono::seconds(0));
}

// Entries are swept of what has expired at most this often; between sweeps an expired one is never read as
// live.
constexpr auto kSweepEvery = std::chrono::seconds(1);
// The longest of the growing waits, as a power of two seconds: past this, the hard stop holds anyway.
constexpr int kLongestDoubling = 30;

} // namespace

Throttle::Throttle(Settings settings, std::function<Clock::time_point()> now)
    : m_settings(settings), m_now(std::move(now)) {}

Throttle::Keys Throttle::keysOf(const std::string& client, std::string_view username) {
    // Counted by the name as given, known or not, but kept as a digest: a name of 64 KiB takes 32 bytes.
    std::string account = digestOf(username);
    std::string known = account + client;
    return {client, std::move(account), std::move(known)};
}

std::chrono::seconds Throttle::accountWait(const AccountCount& account, Clock::time_point now) const {
    if (account.failures < m_settings.failuresPerAccount) {
        return std::chrono::seconds(0);
    }
    if (account.failures >= m_settings.accountHardStop) {
        return until(account.last + m_settings.accountMemory, now);
    }
    const int doublings = std::min(account.failures - m_settings.failuresPerAccount, kLongestDoubling);
    return until(account.last + std::chrono::seconds(std::int64_t{1} << doublings), now);
}

std::chrono::seconds Throttle::wait(const Keys& keys, Clock::time_point now) const {
    if (const auto it = m_clients.find(keys.client); it != m_clients.end() && liveClient(it->second, now) &&
                                                     it->second.failures >= m_settings.failuresPerClient) {
        return std::max(until(it->second.since + m_settings.window, now), std::chrono::seconds(1));
    }
    const auto account = m_accounts.find(keys.account);
    if (account == m_accounts.end() || !liveAccount(account->second, now)) {
        return std::chrono::seconds(0);
    }
    if (const auto known = m_known.find(keys.known);
        known != m_known.end() && liveKnown(known->second, now)) {
        return std::chrono::seconds(0); // others' failures do not hold back the account's own clients
    }
    return accountWait(account->second, now);
}

std::chrono::seconds Throttle::retryAfter(const std::string& client, std::string_view username) {
    const Keys keys = keysOf(client, username);
    const std::lock_guard lock(m_mutex);
    const auto now = m_now();
    sweep(now);
    return wait(keys, now);
}

std::chrono::seconds Throttle::attempt(const std::string& client, std::string_view username) {
    const Keys keys = keysOf(client, username);
    const std::lock_guard lock(m_mutex);
    const auto now = m_now();
    sweep(now);
    if (const auto left = wait(keys, now); left.count() > 0) {
        return left;
    }
    ++entryFor(
          m_clients, keys.client, ClientCount{0, now},
          [&](const ClientCount& c) { return liveClient(c, now); },
          [](const ClientCount& a, const ClientCount& b) { return a.since < b.since; })
          .failures;
    // When the room runs out, the account with the fewest failures goes first: an attacker cannot push a
    // guessed account out with names it has failed once each.
    auto& account = entryFor(
        m_accounts, keys.account, AccountCount{0, now},
        [&](const AccountCount& a) { return liveAccount(a, now); },
        [](const AccountCount& a, const AccountCount& b) {
            return a.failures != b.failures ? a.failures < b.failures : a.last < b.last;
        });
    ++account.failures;
    account.last = now;
    if (const auto known = m_known.find(keys.known); known != m_known.end()) {
        if (++known->second.failures >= m_settings.failuresPerAccount) {
            m_known.erase(known); // failing in a row: it no longer passes as the account's own
        }
    }
    return std::chrono::seconds(0);
}

bool Throttle::liveClient(const ClientCount& count, Clock::time_point now) const {
    return now - count.since < m_settings.window;
}

bool Throttle::liveAccount(const AccountCount& count, Clock::time_point now) const {
    return now - count.last < m_settings.accountMemory;
}

bool Throttle::liveKnown(const Known& known, Clock::time_point now) const {
    return now - known.since < m_settings.knownFor;
}

void Throttle::succeeded(const std::string& client, std::string_view username) {
    const Keys keys = keysOf(client, username);
    const std::lock_guard lock(m_mutex);
    const auto now = m_now();
    if (const auto it = m_clients.find(keys.client); it != m_clients.end() && --it->second.failures <= 0) {
        m_clients.erase(it);
    }
    if (const auto it = m_accounts.find(keys.account); it != m_accounts.end() && --it->second.failures <= 0) {
        m_accounts.erase(it);
    }
    entryFor(
        m_known, keys.known, Known{0, now}, [](const Known&) { return true; },
        [](const Known& a, const Known& b) { return a.since < b.since; }) = Known{0, now};
}

bool Throttle::hasStanding(const std::string& client, std::string_view username) {
    const Keys keys = keysOf(client, username);
    const std::lock_guard lock(m_mutex);
    const auto known = m_known.find(keys.known);
    return known != m_known.end() && liveKnown(known->second, m_now());
}

void Throttle::sweep(Clock::time_point now) {
    if (now - m_swept < kSweepEvery && now >= m_swept) {
        return;
    }
    m_swept = now;
    std::erase_if(m_clients, [&](const auto& entry) { return !liveClient(entry.second, now); });
    std::erase_if(m_accounts, [&](const auto& entry) { return !liveAccount(entry.second, now); });
    std::erase_if(m_known, [&](const auto& entry) { return !liveKnown(entry.second, now); });
}

template <typename T, typename Live, typename Less>
T& Throttle::entryFor(Entries<T>& entries, const std::string& key, T fresh, Live live,
                      Less evictFirst) const {
    if (const auto it = entries.find(key); it != entries.end()) {
        if (!live(it->second)) {
            it->second = fresh; // expired since the last sweep: it starts again
        }
        return it->second;
    }
    if (entries.size() >= m_settings.maxEntries) {
        entries.erase(std::min_element(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
            return evictFirst(a.second, b.second);
        }));
    }
    return entries.emplace(key, fresh).first->second;
}

std::size_t Throttle::entries() const {
    const std::lock_guard lock(m_mutex);
    return m_clients.size() + m_accounts.size() + m_known.size();
}

std::size_t Throttle::keyBytes() const {
    const std::lock_guard lock(m_mutex);
    std::size_t bytes = 0;
    const auto add = [&](const auto& entries) {
        for (const auto& entry : entries) {
            bytes += entry.first.size();
        }
    };
    add(m_clients);
    add(m_accounts);
    add(m_known);
    return bytes;
}

} // namespace login_service
