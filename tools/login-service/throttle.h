#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace login_service {

/// Slows down password guessing: logins are counted per client (an address, or an IPv6 /64) and per
/// username over a window. A client past its limit is refused whatever it asks for; a username past its
/// limit is refused to every client that has itself failed in the window, so its owner can still sign in
/// from elsewhere. Unknown usernames are counted exactly like known ones.
///
/// An attempt is counted before its password is checked and given back when it succeeds, so attempts that
/// run at once never pass a limit between them. Memory is bounded in bytes: a username is kept only as a
/// fixed-size digest, counters are freed as they expire, and at most maxEntries of each kind are held.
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

    /// How long an attempt from client for username must wait; zero when it may go ahead. Counts nothing.
    [[nodiscard]] std::chrono::seconds retryAfter(const std::string& client, std::string_view username);
    /// retryAfter(), and when that is zero the attempt is counted as a failure until succeeded() gives it
    /// back.
    [[nodiscard]] std::chrono::seconds attempt(const std::string& client, std::string_view username);
    /// Gives back an attempt that signed in.
    void succeeded(const std::string& client, std::string_view username);

    /// The counters held now, of every kind.
    [[nodiscard]] std::size_t entries() const;
    /// The bytes their keys take, for a bound that holds whatever clients send.
    [[nodiscard]] std::size_t keyBytes() const;

private:
    struct Counter {
        int failures = 0;
        Clock::time_point since;
    };
    using Counters = std::map<std::string, Counter, std::less<>>;
    struct Expiry {
        Clock::time_point since;
        Counters* counters;
        std::string key;
    };
    struct Keys {
        std::string client;
        std::string username;
        std::string pair;
    };

    [[nodiscard]] static Keys keysOf(const std::string& client, std::string_view username);
    [[nodiscard]] std::chrono::seconds wait(const Keys& keys, Clock::time_point now) const;
    [[nodiscard]] std::chrono::seconds untilExpiry(const Counter& counter, Clock::time_point now) const;
    void count(Counters& counters, const std::string& key, Clock::time_point now);
    void dropExpired(Clock::time_point now);

    Settings m_settings;
    std::function<Clock::time_point()> m_now;
    mutable std::mutex m_mutex;
    Counters m_clients;
    Counters m_usernames;          // by the username's SHA-256
    Counters m_pairs;              // username digest + client: which clients failed for which username
    std::deque<Expiry> m_expiries; // oldest first: when each counter's window began
};

} // namespace login_service
