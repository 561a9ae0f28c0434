#include "login_decision.h"

#include "log_text.h"
#include "login_handler.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

namespace login_service {
namespace {

namespace asio = boost::asio;

Answer busyAnswer() {
    Answer answer = busy();
    answer.retryAfter = std::chrono::seconds(1);
    return answer;
}

/// Gives back a place in the queue, when one was taken, as it goes.
class Place {
public:
    Place(std::atomic<std::size_t>& pending, bool taken) : m_pending(pending), m_taken(taken) {}
    ~Place() {
        if (m_taken) {
            --m_pending;
        }
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    Place(Place&&) = delete;
    Place& operator=(Place&&) = delete;

private:
    std::atomic<std::size_t>& m_pending;
    bool m_taken;
};

/// What the hashing pool found.
struct Checked {
    bool verified = false;
    bool lockBusy = false; ///< right, but another writer held the users file past its wait
    std::string trouble;   ///< what went wrong, for the log; never a secret
    std::string notes;     ///< what the log should say besides
    std::chrono::steady_clock::duration hashing{0};
    bool saved = true; ///< the attempt's end written to the attempts store
};

/// An answer of the login exchange: only such an answer keeps its connection open.
Answer exchanged(Answer answer) {
    answer.exchange = true;
    return answer;
}

void note(std::string& notes, const std::string& text) {
    if (!text.empty()) {
        notes += " (" + escapedForLog(text) + ")";
    }
}

} // namespace

asio::awaitable<Throttle::Admission> LoginDecision::count(const std::string& client,
                                                          const std::string& username, bool known,
                                                          std::chrono::steady_clock::time_point arrived,
                                                          bool& placed) {
    ++m_waitingToCount;
    co_return co_await asio::co_spawn(
        m_counting,
        [&]() -> asio::awaitable<Throttle::Admission> {
            --m_waitingToCount;
            if (std::chrono::steady_clock::now() - arrived > m_limits.countWithin) {
                Throttle::Admission late;
                late.busy = true;
                late.trouble = "not counted within " + std::to_string(m_limits.countWithin.count()) + " ms";
                co_return late;
            }
            const AccountStore::Queue queue{[this](bool standing) { return placeOpen(standing); },
                                            [&] {
                                                ++m_pending;
                                                placed = true;
                                            }};
            co_return m_throttle.attempt(client, username, known, &queue);
        },
        asio::use_awaitable);
}

asio::awaitable<Answer> LoginDecision::decide(std::string body, std::string client) {
    const auto request = parseLoginRequest(body);
    if (!request) {
        co_return badRequest();
    }
    if (m_pending >= m_maxPending || m_waitingToCount >= m_limits.maxWaitingToCount) {
        co_return exchanged(busyAnswer());
    }
    const auto arrived = std::chrono::steady_clock::now();
    const std::string username = request->username.value_or(std::string());
    const bool known = m_credentials.knows(request->username);
    // The place is taken by the throttle's step that counts the attempt, and only then: a request it refuses
    // never holds one, and past the share open to all only a client with standing on the account gets one.
    bool placed = false;
    Throttle::Admission admission = co_await count(client, username, known, arrived, placed);
    // Waits for the account's attempts in flight to end, asking again at each step: they take a hash each.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (auto step = std::chrono::milliseconds(5);
         admission.inFlightFirst && std::chrono::steady_clock::now() - arrived < m_limits.inFlightPatience;
         step = std::min(step * 2, std::chrono::milliseconds(50))) {
        pause.expires_after(step);
        co_await pause.async_wait(asio::use_awaitable);
        admission = co_await count(client, username, known, std::chrono::steady_clock::now(), placed);
    }
    const Place place(m_pending, placed);
    if (admission.busy) {
        Answer answer = busyAnswer();
        answer.outcome += " (" + escapedForLog(admission.trouble) + ")";
        co_return exchanged(std::move(answer));
    }
    if (admission.wait.count() > 0) {
        Answer answer = tooManyAttempts();
        answer.retryAfter = admission.wait;
        co_return exchanged(std::move(answer));
    }
    if (admission.inFlightFirst) {
        Answer answer = busyAnswer();
        answer.outcome += " (the account's attempts in flight took too long)";
        co_return exchanged(std::move(answer));
    }
    if (!admission.counted) {
        co_return exchanged(busyAnswer()); // no place for it in the queue
    }
    // Hashing takes tens of milliseconds: off the event loop, so no other connection waits for it. The
    // attempt is settled there too, once its password is known.
    const Checked checked = co_await asio::co_spawn(
        m_hashing,
        [&]() -> asio::awaitable<Checked> {
            Checked result;
            const auto started = std::chrono::steady_clock::now();
            try {
                note(result.notes, m_credentials.refresh());
                result.verified = m_credentials.verify(request->username, request->password);
                if (result.verified) {
                    note(result.notes, m_credentials.upgrade(username, *request->password));
                }
            } catch (const users_file::LockTimeout& error) {
                result.lockBusy = true;
                result.trouble = error.what();
            } catch (const std::exception& error) {
                result.trouble = error.what();
            }
            result.hashing = std::chrono::steady_clock::now() - started;
            result.saved = m_throttle.settle(client, admission, result.verified);
            co_return result;
        },
        asio::use_awaitable);
    Answer answer;
    if (checked.lockBusy) {
        answer = busyAnswer();
        answer.outcome += " (the users file is held by another writer)";
    } else if (!checked.verified) {
        answer = checked.trouble.empty() ? refused() : internalError();
    } else {
        answer = signedIn(username);
        if (!checked.trouble.empty()) {
            answer.outcome += " (its hash not upgraded: " + escapedForLog(checked.trouble) + ")";
        }
        if (!checked.saved) {
            answer.outcome += " (the sign-in not yet written to the attempts store)";
        }
    }
    answer.outcome += checked.notes;
    answer.hashing = checked.hashing;
    co_return exchanged(std::move(answer));
}

asio::awaitable<std::string> LoginDecision::reread() {
    co_return co_await asio::co_spawn(
        m_hashing, [this]() -> asio::awaitable<std::string> { co_return m_credentials.refresh(true); },
        asio::use_awaitable);
}

} // namespace login_service
