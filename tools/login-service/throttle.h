#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace login_service {

/// Slows down password guessing: failed logins are counted per source address and per username over a
/// window. An address past its limit is refused whatever it asks for; a username past its limit is refused
/// to every address that has itself failed in the window, so its owner can still sign in from elsewhere.
/// Unknown usernames are counted exactly like known ones. Memory is bounded: at most maxEntries counters of
/// each kind, expired ones dropped first, then the oldest.
class Throttle {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        int failuresPerAddress = 10;
        int failuresPerUsername = 10;
        std::chrono::seconds window{60};
        std::size_t maxEntries = 10'000;
    };

    explicit Throttle(Settings settings, std::function<Clock::time_point()> now = Clock::now);

    /// How long the attempt must wait; zero when it may go ahead.
    [[nodiscard]] std::chrono::seconds retryAfter(const std::string& address, const std::string& username);
    void failed(const std::string& address, const std::string& username);

    /// The counters held now, of both kinds.
    [[nodiscard]] std::size_t entries() const;

private:
    struct Counter {
        int failures = 0;
        Clock::time_point since;
    };
    using Counters = std::map<std::string, Counter>;

    [[nodiscard]] const Counter* live(const Counters& counters, const std::string& key,
                                      Clock::time_point now) const;
    void count(Counters& counters, const std::string& key, Clock::time_point now);
    [[nodiscard]] std::chrono::seconds untilExpiry(const Counter& counter, Clock::time_point now) const;

    Settings m_settings;
    std::function<Clock::time_point()> m_now;
    mutable std::mutex m_mutex;
    Counters m_addresses;
    Counters m_usernames;
    Counters m_pairs; // username + '\n' + address: which addresses failed for which username
};

} // namespace login_service
