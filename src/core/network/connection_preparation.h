#pragma once

#include "core/network/network_platform.h"

#include <chrono>
#include <optional>

namespace tolvane {

/// When a connection may be prepared ahead of a request.
///
/// A person's intents come many a second as they type, so a preparation starts at most every
/// atMostEvery, and never while another runs. Nor while a login is in flight: the login has its
/// connection, and a second one made beside it would only be dropped.
class ConnectionPreparation {
public:
    ConnectionPreparation(std::chrono::milliseconds atMostEvery, SteadyClock clock)
        : m_atMostEvery(atMostEvery), m_clock(std::move(clock)) {}

    /// Starts one when it may: none running, none within atMostEvery, no login in flight. False otherwise,
    /// and nothing changes.
    [[nodiscard]] bool tryStart();
    /// The preparation that tryStart() began has ended, however.
    void ended() { m_running = false; }
    /// A preparation that waited (for its route) checks again before it connects.
    [[nodiscard]] bool loginInFlight() const { return m_loginsInFlight > 0; }

    /// Marks a login in flight for as long as it lives.
    class Login {
    public:
        explicit Login(ConnectionPreparation& preparation) : m_preparation(preparation) {
            ++m_preparation.m_loginsInFlight;
        }
        ~Login() { --m_preparation.m_loginsInFlight; }
        Login(const Login&) = delete;
        Login& operator=(const Login&) = delete;
        Login(Login&&) = delete;
        Login& operator=(Login&&) = delete;

    private:
        ConnectionPreparation& m_preparation;
    };

private:
    std::chrono::milliseconds m_atMostEvery;
    SteadyClock m_clock;
    std::optional<std::chrono::steady_clock::time_point> m_lastStart;
    bool m_running = false;
    int m_loginsInFlight = 0;
};

} // namespace tolvane
