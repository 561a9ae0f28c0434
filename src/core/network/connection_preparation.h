#pragma once

#include <QDeadlineTimer>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tolvane {

/// When a connection may be prepared ahead of a request, and which of Qt's replies stands for one.
///
/// A person's intents come many a second as they type, so a preparation starts at most every
/// atMostEvery, and never while another runs. Nor while a login is in flight: Qt would open a second
/// connection for it, hand the preparation the login's connection once the login is done, and keep the
/// second one, whose handshake then ends reported to nobody and so unchecked.
class ConnectionPreparation {
public:
    explicit ConnectionPreparation(std::chrono::milliseconds atMostEvery) : m_atMostEvery(atMostEvery) {}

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

    /// Runs prepare (which calls connectToHostEncrypted() on manager) and gives the reply Qt made for it,
    /// known by its scheme, or null when Qt made none. It finishes once the connection stands or has failed;
    /// Qt never deletes it, so the caller owns it.
    [[nodiscard]] static QNetworkReply* adoptPreparedReply(QNetworkAccessManager& manager,
                                                           const std::function<void()>& prepare);

private:
    std::chrono::milliseconds m_atMostEvery;
    QDeadlineTimer m_next{0};
    bool m_running = false;
    int m_loginsInFlight = 0;
};

} // namespace tolvane
