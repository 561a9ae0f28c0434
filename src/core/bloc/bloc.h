#pragma once

#include "core/bloc/bloc_notifier.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tolvane {

/// An event-to-state machine on the Qt event loop.
///
/// Events are queued and handled one at a time, in arrival order: the transition function turns each into a
/// finite asynchronous sequence of states, followed to its end before the next event. A next state equal to
/// the current one is dropped; otherwise the transition hook runs, the state is replaced, and every
/// subscriber receives it. Errors go to the error hook and leave the state as it was. add() never throws.
///
/// Lifetime: everything the machine's work touches lives in a shared core that the running work holds, so
/// the Bloc object may be destroyed (or closed) while an event is in flight; destroying an open Bloc closes
/// it, and the queued work drains on its own. The transition function must hold what it needs by value.
template <typename Event, typename State> class Bloc {
public:
    using Transition = std::function<QCoro::AsyncGenerator<State>(Event)>;

    struct Hooks {
        std::function<void(const Event&)> onEvent;
        std::function<void(const State& current, const Event& event, const State& next)> onTransition;
        std::function<void(std::exception_ptr)> onError;
    };

private:
    struct Subscriber {
        std::function<void(const State&)> onState;
        std::function<void()> onDone;
    };

    struct Core {
        Core(State initial, Transition transitionFunction, Hooks errorHooks)
            : state(std::move(initial)), transition(std::move(transitionFunction)),
              hooks(std::move(errorHooks)) {}

        State state;
        Transition transition;
        Hooks hooks;
        std::deque<Event> queue;
        std::map<quint64, Subscriber> subscribers;
        quint64 nextSubscriber = 0;
        bool scheduled = false; // a drain is posted but has not started
        bool draining = false;
        bool closing = false;
        bool closed = false;
        std::unique_ptr<detail::BlocNotifier> notifier = std::make_unique<detail::BlocNotifier>();

        void fail(std::exception_ptr error) noexcept {
            if (!hooks.onError) {
                return; // no hook: the error is discarded
            }
            try {
                hooks.onError(std::move(error));
            } catch (...) {
                // An error hook that throws has nowhere left to report to.
            }
        }

        void apply(const Event& event, const State& next) {
            if (next == state) {
                return;
            }
            try {
                if (hooks.onTransition) {
                    hooks.onTransition(state, event, next);
                }
                state = next;
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            // A copy: a subscriber may cancel itself, or another, while it is being told.
            const auto receivers = subscribers;
            for (const auto& [id, subscriber] : receivers) {
                if (!subscribers.contains(id)) {
                    continue;
                }
                try {
                    subscriber.onState(state);
                } catch (...) {
                    fail(std::current_exception());
                }
            }
        }
    };

public:
    /// Cancels on destruction; the owner of a callback holds this, so no callback outlives its owner.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        Subscription(Subscription&& other) noexcept
            : m_core(std::move(other.m_core)), m_id(std::exchange(other.m_id, 0)) {}
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                cancel();
                m_core = std::move(other.m_core);
                m_id = std::exchange(other.m_id, 0);
            }
            return *this;
        }
        ~Subscription() { cancel(); }

        void cancel() {
            if (const auto core = m_core.lock()) {
                core->subscribers.erase(m_id);
            }
            m_core.reset();
        }

    private:
        friend class Bloc;
        Subscription(std::weak_ptr<Core> core, quint64 id) : m_core(std::move(core)), m_id(id) {}

        std::weak_ptr<Core> m_core;
        quint64 m_id = 0;
    };

    Bloc(State initial, Transition transition, Hooks hooks = {})
        : m_core(std::make_shared<Core>(std::move(initial), std::move(transition), std::move(hooks))) {}

    Bloc(const Bloc&) = delete;
    Bloc& operator=(const Bloc&) = delete;

    virtual ~Bloc() {
        if (!m_core->closing) {
            // Detached on purpose: the close holds the core and ends on its own once the queue is drained.
            closeCore(m_core);
        }
    }

    /// Queues the event; its states follow later, asynchronously. After closing has begun the event is
    /// refused through the error hook. Never throws.
    void add(Event event) noexcept {
        Core& core = *m_core;
        if (core.closing) {
            core.fail(
                std::make_exception_ptr(std::logic_error("an event was added after the machine was closed")));
            return;
        }
        try {
            if (core.hooks.onEvent) {
                core.hooks.onEvent(event);
            }
            core.queue.push_back(std::move(event));
            schedule(m_core);
        } catch (...) {
            core.fail(std::current_exception());
        }
    }

    /// The state most recently made current.
    [[nodiscard]] const State& state() const { return m_core->state; }

    [[nodiscard]] bool isClosed() const { return m_core->closed; }

    /// The subscriber first receives the current state, then every later one, then onDone when the machine
    /// closes. A subscription made after closing gets the current state and its end at once.
    [[nodiscard]] Subscription subscribe(std::function<void(const State&)> onState,
                                         std::function<void()> onDone = {}) {
        Core& core = *m_core;
        onState(core.state);
        if (core.closed) {
            if (onDone) {
                onDone();
            }
            return {};
        }
        const auto id = ++core.nextSubscriber;
        core.subscribers.emplace(id, Subscriber{std::move(onState), std::move(onDone)});
        return Subscription(m_core, id);
    }

    /// Refuses further events, lets the queued ones run to their end, then ends every subscription.
    /// The task completes when all of that is done; it may be awaited or dropped.
    QCoro::Task<> close() { return closeCore(m_core); }

private:
    static void schedule(const std::shared_ptr<Core>& core) {
        if (core->scheduled || core->draining) {
            return;
        }
        core->scheduled = true;
        // Posted, so the caller of add() returns before the first state arrives.
        QMetaObject::invokeMethod(
            core->notifier.get(), [core] { drain(core); }, Qt::QueuedConnection);
    }

    static QCoro::Task<> drain(std::shared_ptr<Core> core) {
        core->scheduled = false;
        core->draining = true;
        while (!core->queue.empty()) {
            const Event event = std::move(core->queue.front());
            core->queue.pop_front();
            try {
                auto states = core->transition(event);
                auto it = co_await states.begin();
                while (it != states.end()) {
                    core->apply(event, *it);
                    co_await ++it;
                }
            } catch (...) {
                core->fail(std::current_exception());
            }
        }
        core->draining = false;
        emit core->notifier->idle();
    }

    static QCoro::Task<> closeCore(std::shared_ptr<Core> core) {
        if (core->closing) {
            if (!core->closed) {
                co_await qCoro(core->notifier.get(), &detail::BlocNotifier::closed);
            }
            co_return;
        }
        core->closing = true;
        while (core->scheduled || core->draining) {
            co_await qCoro(core->notifier.get(), &detail::BlocNotifier::idle);
        }
        const auto subscribers = std::exchange(core->subscribers, {});
        for (const auto& [id, subscriber] : subscribers) {
            if (subscriber.onDone) {
                try {
                    subscriber.onDone();
                } catch (...) {
                    core->fail(std::current_exception());
                }
            }
        }
        core->closed = true;
        emit core->notifier->closed();
    }

    std::shared_ptr<Core> m_core;
};

} // namespace tolvane
