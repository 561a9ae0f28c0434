/*
 * Tests Bloc with integers as events and states. makeBloc() builds a bloc whose handler plays a
 * script through play(), which waits before every state, so nothing arrives until the event loop
 * turns. The tests therefore either await close(), which drains the queue first, or poll until the
 * expected state shows. Hooks and subscribers write to a Recorder by reference, so it has to
 * outlive the bloc and any sequence still running.
 */
#include "core/await_blocking.h"
#include "core/bloc/bloc.h"
#include "support/settle.h"

#include <QCoro/QCoroTimer>
#include <QTest>

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

// Event n yields the states listed for it, each after a short wait; a negative state throws instead.
using Script = std::map<int, QList<int>>;

// The script comes by shared pointer, kept in the coroutine's frame, so a sequence can play on
// after its bloc is destroyed. An event without an entry makes at() throw std::out_of_range.
QCoro::AsyncGenerator<int> play(std::shared_ptr<const Script> script, int event) {
    for (int state : script->at(event)) {
        co_await QCoro::sleepFor(1ms);
        if (state < 0) {
            throw std::runtime_error("scripted failure");
        }
        co_yield state;
    }
}

struct Recorder {
    QList<int> states;
    int ends = 0;
    int errors = 0;
    int transitions = 0;
};

// Builds a bloc that starts in state 0. The handler shares ownership of the script with the
// sequences it starts; recorder is held by reference.
std::unique_ptr<Bloc<int, int>> makeBloc(Script script, Recorder& recorder) {
    auto shared = std::make_shared<const Script>(std::move(script));
    Bloc<int, int>::Hooks hooks;
    hooks.onError = [&recorder](const std::exception_ptr&) { ++recorder.errors; };
    hooks.onTransition = [&recorder](const int&, const int&, const int&) { ++recorder.transitions; };
    return std::make_unique<Bloc<int, int>>(
        0, [shared](int event) { return play(shared, event); }, hooks);
}

} // namespace

class TestBloc : public QObject {
    Q_OBJECT

private slots:
    void handlesEventsInOrderAndDropsEqualStates_data() {
        QTest::addColumn<QList<int>>("events");
        QTest::addColumn<QList<int>>("delivered"); // after the initial state
        QTest::addColumn<int>("finalState");
        QTest::addColumn<int>("errors");
        // Scripts: 1 -> 5,6   2 -> 6,6,7   3 -> 8,error,9   4 -> error   5 -> (nothing)   6 -> 7,7
        QTest::addRow("one sequence") << QList<int>{1} << QList<int>{5, 6} << 6 << 0;
        // The two scripts join to 5,6,6,6,7. Repeats are dropped across the boundary between
        // events as well as within one, which leaves 5,6,7.
        QTest::addRow("sequences joined, never interleaved")
            << QList<int>{1, 2} << QList<int>{5, 6, 7} << 7 << 0;
        QTest::addRow("equal next states dropped") << QList<int>{2, 6} << QList<int>{6, 7} << 7 << 0;
        // 8 is delivered, the throw skips 9, and event 1 still runs afterwards, from state 8.
        QTest::addRow("error ends a sequence and keeps the state")
            << QList<int>{3, 1} << QList<int>{8, 5, 6} << 6 << 1;
        QTest::addRow("error before any state") << QList<int>{4} << QList<int>{} << 0 << 1;
        QTest::addRow("empty sequence") << QList<int>{5, 1} << QList<int>{5, 6} << 6 << 0;
    }
    void handlesEventsInOrderAndDropsEqualStates() {
        QFETCH(QList<int>, events);
        QFETCH(QList<int>, delivered);
        QFETCH(int, finalState);
        QFETCH(int, errors);
        Recorder recorder;
        auto bloc = makeBloc({{1, {5, 6}}, {2, {6, 6, 7}}, {3, {8, -1, 9}}, {4, {-1}}, {5, {}}, {6, {7, 7}}},
                             recorder);
        const auto subscription = bloc->subscribe([&](const int& state) { recorder.states.append(state); });
        for (const int event : events) {
            bloc->add(event);
        }
        // The 0 is the current state, handed over during subscribe() itself.
        QCOMPARE(recorder.states, QList<int>{0}); // add() returns before any state arrives
        awaitBlocking(bloc->close());
        QCOMPARE(recorder.states, QList<int>{0} + delivered);
        QCOMPARE(bloc->state(), finalState);
        QCOMPARE(recorder.errors, errors);
        // A dropped state makes no transition: events 2 and 6 yield 6,6,7,7,7 but count two.
        QCOMPARE(recorder.transitions, delivered.size());
    }

    void lateSubscriberGetsTheCurrentStateFirst() {
        Recorder recorder;
        auto bloc = makeBloc({{1, {5}}, {2, {7}}}, recorder);
        bloc->add(1);
        // Waits until 5 is the current state, so that the subscription below starts from it and
        // never sees 0.
        QTRY_COMPARE(bloc->state(), 5);
        QList<int> late;
        const auto subscription = bloc->subscribe([&](const int& state) { late.append(state); });
        bloc->add(2);
        QTRY_COMPARE(late, (QList<int>{5, 7}));
    }

    void aThrowingSubscriberDoesNotStopTheOthers() {
        Recorder recorder;
        auto bloc = makeBloc({{1, {5, 6}}}, recorder);
        const auto bad = bloc->subscribe([](const int& state) {
            // Lets the initial 0 pass, so the subscriber throws for 5 and for 6, which gives the
            // two errors expected below.
            if (state != 0) {
                throw std::runtime_error("subscriber failure");
            }
        });
        const auto good = bloc->subscribe([&](const int& state) { recorder.states.append(state); });
        bloc->add(1);
        awaitBlocking(bloc->close());
        QCOMPARE(recorder.states, (QList<int>{0, 5, 6}));
        QCOMPARE(bloc->state(), 6); // replaced before delivery
        QCOMPARE(recorder.errors, 2);
    }

    void closeDrainsTheQueueThenEndsSubscriptions() {
        Recorder recorder;
        int calls = 0;
        Bloc<int, int> bloc(0,
                            [&calls](int event) {
                                ++calls;
                                // A script made on the spot, in which the event yields its own
                                // number as the one state.
                                return play(std::make_shared<const Script>(Script{{event, {event}}}), event);
                            },
                            {.onEvent = {}, .onTransition = {}, .onError = [&](const std::exception_ptr&) {
                                 ++recorder.errors;
                             }});
        const auto subscription = bloc.subscribe([&](const int& state) { recorder.states.append(state); },
                                                 [&] { ++recorder.ends; });
        bloc.add(1);
        bloc.add(2);
        // Called while 1 and 2 are still queued. The bloc refuses new events from this call on,
        // not from the moment the task is awaited.
        auto closing = bloc.close();
        bloc.add(3); // refused: goes to the error hook, never to the caller
        awaitBlocking(std::move(closing));
        QCOMPARE(recorder.states, (QList<int>{0, 1, 2}));
        QCOMPARE(recorder.ends, 1);
        QCOMPARE(calls, 2);
        QCOMPARE(recorder.errors, 1);
        QVERIFY(bloc.isClosed());
        bloc.add(4);
        tolvane::test::settle();
        QCOMPARE(calls, 2);
    }

    void destroyingTheMachineFromItsOwnDeliveryIsSafe() {
        Recorder recorder;
        auto bloc = makeBloc({{1, {5, 6, 7}}}, recorder);
        // Declared before it is assigned because the subscriber cancels through it. The call with
        // 0 comes during subscribe(), when it is still empty; the check for 5 keeps cancel() for
        // later.
        Bloc<int, int>::Subscription subscription;
        subscription = bloc->subscribe([&](const int& state) {
            recorder.states.append(state);
            if (state == 5) {
                subscription.cancel();
                bloc.reset(); // the owner goes away mid-sequence; the rest runs on without touching freed
                              // memory
            }
        });
        bloc->add(1);
        QTRY_VERIFY(!bloc);
        tolvane::test::settle();
        QCOMPARE(recorder.states, (QList<int>{0, 5}));
        // The sequence plays to its end without its owner: 5, 6 and 7 still reach the transition
        // hook, though the cancelled subscriber saw nothing after 5.
        QCOMPARE(recorder.transitions, 3);
    }
};

QTEST_GUILESS_MAIN(TestBloc)
#include "test_bloc.moc"
