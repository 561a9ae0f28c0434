/*
 * Runs a LoginBloc against a scripted repository and compares the states it delivers, recorded as
 * debug text, with the expected sequence. A DoLogin event passes through Authentication to
 * ScriptedRepository::login, whose outcome comes back as a state to the subscription made in
 * init(). Awaiting close() lets the queued logins finish, so most checks are made after it.
 * cleanup() uses the bloc again, so a function that drops it has to put a new one in its place.
 */
#include "core/await_blocking.h"
#include "core/error/exception.h"
#include "features/login/data/models/user_model.h"
#include "features/login/presentation/bloc/login_bloc.h"
#include "support/settle.h"

#include <QCoro/QCoroTimer>
#include <QTest>

using namespace tolvane;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Text = std::optional<QString>;

namespace {

/// A failure of some other kind than a login failure: the system never makes one.
class OtherFailure final : public Failure {
    [[nodiscard]] bool samePropsAs(const Failure&) const override { return true; }
    // Returning the seed unchanged agrees with samePropsAs(): objects that compare equal also hash
    // equal.
    [[nodiscard]] std::size_t hash(std::size_t seed) const override { return seed; }
};

/// Answers each login, after a short wait, from a list of scripted outcomes:
/// "user:<name>", "failure:<message>", "failure" (absent message), "other failure" or "error".
class ScriptedRepository final : public LoginRepository {
public:
    // Used up from the front, one per login. It must hold an entry for each login that will run,
    // since takeFirst() needs a non-empty list.
    QStringList outcomes;
    QList<std::pair<Text, Text>> calls;
    // Optional hook, run after the call is recorded and before its outcome is taken.
    std::function<void()> onCall;
    std::chrono::milliseconds takes = 2ms; ///< how long each login is in flight

    // Everything before the co_await runs ahead of the first suspension, so calls and outcomes
    // show that a login has started, not that it has ended. The texts are taken by value and so
    // live in the coroutine's own frame.
    QCoro::Task<FailureOrUser> login(Text username, Text password) override {
        calls.append({username, password});
        if (onCall) {
            onCall();
        }
        const QString outcome = outcomes.takeFirst();
        co_await QCoro::sleepFor(takes);
        // This leaves as an exception through the awaited task, not as a left value, so the bloc
        // meets a login that ends without any result.
        if (outcome == u"error") {
            throw HttpClientException(HttpClientException::Reason::Transport, "unreachable");
        }
        if (outcome == u"other failure") {
            co_return FailureOrUser::left(std::make_shared<const OtherFailure>());
        }
        // mid(5) drops "user:", so "user:ann" gives the username "ann". The token is the same for
        // each user, and loadedHoldsTheVeryUser() looks for it.
        if (outcome.startsWith(u"user:")) {
            co_return FailureOrUser::right(
                std::make_shared<const UserModel>(outcome.mid(5), u"secret-token"_s, true));
        }
        // "failure:no" gives the message "no", as mid(8) drops the prefix; a bare "failure" gives
        // an absent message, not an empty one. An outcome matched by no branch above also ends
        // here.
        co_return FailureOrUser::left(
            std::make_shared<const LoginFailure>(outcome == u"failure" ? Text() : Text(outcome.mid(8))));
    }
};

} // namespace

class TestLoginBloc : public QObject {
    Q_OBJECT

    std::shared_ptr<ScriptedRepository> m_repository;
    std::unique_ptr<LoginBloc> m_bloc;
    // Delivered states in order; the first is the state that was current at subscription,
    // LoginInitial.
    QStringList m_seen;
    LoginBloc::Subscription m_subscription;

private slots:
    // Runs before each data row as well. The list is cleared before subscribing, because a new
    // subscriber is first given the current state and that entry must be kept.
    void init() {
        m_repository = std::make_shared<ScriptedRepository>();
        m_bloc = std::make_unique<LoginBloc>(std::make_shared<Authentication>(m_repository));
        m_seen.clear();
        m_subscription =
            m_bloc->subscribe([this](const LoginState& state) { m_seen.append(toDebugString(state)); });
    }
    // Many functions have already closed the bloc, so close() has to bear a second call.
    // Cancelling first keeps the closing from adding to m_seen.
    void cleanup() {
        m_subscription.cancel();
        awaitBlocking(m_bloc->close());
        m_bloc.reset();
    }

    void followsTheStateTable_data() {
        QTest::addColumn<QStringList>("outcomes"); // one login each
        QTest::addColumn<QStringList>("delivered");
        QTest::addRow("user") << QStringList{"user:ann"}
                              << QStringList{"LoginInitial", "Loading", R"(Loaded(User(username: "ann")))"};
        QTest::addRow("offline") << QStringList{"failure:Device is Offline"}
                                 << QStringList{"LoginInitial", "Loading",
                                                R"(Error(message: "Device is Offline"))"};
        QTest::addRow("failure without message")
            << QStringList{"failure"} << QStringList{"LoginInitial", "Loading", "Error(message: null)"};
        // The exception produces no state of its own, so Loading stays the last one delivered.
        QTest::addRow("error leaves Loading")
            << QStringList{"error"} << QStringList{"LoginInitial", "Loading"};
        QTest::addRow("a failure that is not a login failure leaves Loading")
            << QStringList{"other failure"} << QStringList{"LoginInitial", "Loading"};
        // The bloc is still in Loading when the second login starts, and an equal state is not
        // delivered again: three entries, not four.
        QTest::addRow("after an error the next Loading is dropped")
            << QStringList{"error", "user:bob"}
            << QStringList{"LoginInitial", "Loading", R"(Loaded(User(username: "bob")))"};
        QTest::addRow("after an error, a failure")
            << QStringList{"error", "failure:no"}
            << QStringList{"LoginInitial", "Loading", R"(Error(message: "no"))"};
        QTest::addRow("two in a row") << QStringList{"failure:no", "user:ann"}
                                      << QStringList{"LoginInitial", "Loading", R"(Error(message: "no"))",
                                                     "Loading", R"(Loaded(User(username: "ann")))"};
        // The Loading in between makes the second Loaded differ from the state before it, so both
        // are delivered.
        QTest::addRow("same result twice is still delivered after Loading")
            << QStringList{"user:ann", "user:ann"}
            << QStringList{"LoginInitial", "Loading", R"(Loaded(User(username: "ann")))", "Loading",
                           R"(Loaded(User(username: "ann")))"};
    }
    void followsTheStateTable() {
        QFETCH(QStringList, outcomes);
        QFETCH(QStringList, delivered);
        m_repository->outcomes = outcomes;
        int statesWhenCalled = -1;
        // The hook refers to a local variable, so the bloc must be closed before this function
        // returns.
        m_repository->onCall = [&] { statesWhenCalled = int(m_seen.size()); };
        for (qsizetype i = 0; i < outcomes.size(); ++i) {
            m_bloc->add(DoLogin{u"user"_s, u"pw"_s});
        }
        awaitBlocking(m_bloc->close());
        QCOMPARE(m_seen, delivered);
        QCOMPARE(m_repository->calls.size(), outcomes.size());
        // At the second call the list holds LoginInitial, Loading, the first result and the second
        // Loading, which makes 4. After an error it would hold only 2, hence the exclusion.
        if (outcomes.size() == 2 && outcomes.first() != u"error") {
            // The second call started only after the first result had been delivered.
            QCOMPARE(statesWhenCalled, 4);
        }
    }

    // Empty and absent are separate rows because they must stay distinct all the way to the
    // repository.
    void passesTheTypedValuesUnchanged_data() {
        QTest::addColumn<Text>("username");
        QTest::addColumn<Text>("password");
        QTest::addRow("empty texts") << Text(u""_s) << Text(u""_s);
        QTest::addRow("absent") << Text() << Text();
        QTest::addRow("blanks kept") << Text(u" a "_s) << Text(u"p w"_s);
    }
    void passesTheTypedValuesUnchanged() {
        QFETCH(Text, username);
        QFETCH(Text, password);
        m_repository->outcomes = {"failure"};
        m_bloc->add(DoLogin{username, password});
        awaitBlocking(m_bloc->close());
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(m_repository->calls, (QList<std::pair<Text, Text>>{{username, password}}));
    }

    void loadedHoldsTheVeryUser() {
        m_repository->outcomes = {"user:ann"};
        m_bloc->add(DoLogin{});
        awaitBlocking(m_bloc->close());
        const auto* loaded = std::get_if<Loaded>(&m_bloc->state());
        QVERIFY(loaded);
        // Users compare equal whatever their token, so the token itself is read to show that the
        // repository's user came through.
        QCOMPARE(loaded->user->token(), Text(u"secret-token"_s));
    }

    void lateSubscriberGetsTheCurrentErrorFirst() {
        m_repository->outcomes = {"failure:Device is Offline", "user:ann"};
        m_bloc->add(DoLogin{});
        // Waits for LoginInitial, Loading and Error, so that Error is the current state when the
        // second subscriber joins.
        QTRY_COMPARE(m_seen.size(), 3);
        QStringList late;
        const auto subscription =
            m_bloc->subscribe([&](const LoginState& state) { late.append(toDebugString(state)); });
        m_bloc->add(DoLogin{});
        QTRY_COMPARE(late, (QStringList{R"(Error(message: "Device is Offline"))", "Loading",
                                        R"(Loaded(User(username: "ann")))"}));
    }

    void addAfterCloseDoesNothing() {
        awaitBlocking(m_bloc->close());
        m_bloc->add(DoLogin{u"a"_s, u"b"_s});
        tolvane::test::settle();
        QVERIFY(m_repository->calls.isEmpty());
        QCOMPARE(m_seen, QStringList{"LoginInitial"});
    }

    void closingWhileALoginIsInFlightAndDroppingTheOwnerIsSafe() {
        m_repository->outcomes = {"user:ann", "failure:x"};
        m_repository->takes = 1s; // still in flight when it is seen, on however slow a machine
        m_bloc->add(DoLogin{u"a"_s, u"b"_s});
        m_bloc->add(DoLogin{u"a"_s, u"b"_s});
        QTRY_COMPARE(m_repository->calls.size(), 1); // in flight
        // The first login read its wait when it went to sleep, so this shortens only the second.
        m_repository->takes = 2ms;
        // The task is held here, apart from the bloc, so that it can still be awaited once the
        // bloc is gone.
        auto closing = m_bloc->close();
        m_subscription.cancel();
        m_bloc.reset(); // the page that owned it is gone
        awaitBlocking(std::move(closing));
        QCOMPARE(m_repository->calls.size(), 2); // the queue still drained
        m_bloc = std::make_unique<LoginBloc>(std::make_shared<Authentication>(m_repository));
    }

    void aThousandPressesAreHandledInOrder_data() {
        QTest::addColumn<bool>("closeMidway");
        QTest::addRow("all run") << false;
        QTest::addRow("page closed midway") << true;
    }
    void aThousandPressesAreHandledInOrder() {
        QFETCH(bool, closeMidway);
        constexpr int kPresses = 1000;
        for (int i = 0; i < kPresses; ++i) {
            // Even presses succeed and odd ones fail.
            m_repository->outcomes.append(i % 2 ? u"failure:f"_s : u"user:u"_s);
        }
        for (int i = 0; i < kPresses; ++i) {
            m_bloc->add(DoLogin{QString::number(i), u"pw"_s});
        }
        if (closeMidway) {
            // Closes only after at least 250 of the 1000 logins have started.
            QTRY_VERIFY(m_repository->calls.size() >= kPresses / 4);
            auto closing = m_bloc->close();
            m_subscription.cancel();
            m_bloc.reset(); // the page is gone; what was queued still drains, then nothing runs
            awaitBlocking(std::move(closing));
            m_bloc = std::make_unique<LoginBloc>(std::make_shared<Authentication>(m_repository));
        } else {
            awaitBlocking(m_bloc->close());
            QCOMPARE(m_seen.size(), 1 + 2 * kPresses); // each press: Loading, then its result
        }
        QCOMPARE(m_repository->calls.size(), kPresses);
        for (int i = 0; i < kPresses; ++i) {
            // Each username is its press number, so a swapped, lost or repeated login shows up
            // here.
            QCOMPARE(m_repository->calls[i].first, std::optional<QString>(QString::number(i)));
        }
        QVERIFY(m_repository->outcomes.isEmpty());
    }

    void textFormsNeverShowSecrets() {
        const QString event = toDebugString(LoginEvent(DoLogin{u"ann"_s, u"hunter2"_s}));
        QVERIFY(event.contains(u"ann"));
        QVERIFY(!event.contains(u"hunter2"));
        const QString state = toDebugString(
            LoginState(Loaded{std::make_shared<const UserModel>(u"ann"_s, u"tok-123"_s, true)}));
        QVERIFY(!state.contains(u"tok-123"));
    }

    // Equality and hash must leave out the same fields: the user's token and flag, and the event's
    // password. Equality also decides which states are dropped as repeats.
    void valuesCompareByTheirProps() {
        QVERIFY(LoginState(Loading{}) == LoginState(Loading{}));
        QVERIFY(LoginState(LoginInitial{}) != LoginState(Loading{}));
        // An absent message and an empty one are different states.
        QVERIFY(LoginState(Error{}) != LoginState(Error{u""_s}));
        const auto ann1 = std::make_shared<const UserModel>(u"ann"_s, u"1"_s, true);
        const auto ann2 = std::make_shared<const UserModel>(u"ann"_s, u"2"_s, false);
        QVERIFY(LoginState(Loaded{ann1}) == LoginState(Loaded{ann2}));
        QCOMPARE(qHash(LoginState(Loaded{ann1})), qHash(LoginState(Loaded{ann2})));
        QVERIFY((DoLogin{u"a"_s, u"x"_s} == DoLogin{u"a"_s, u"y"_s}));
        QCOMPARE(qHash(DoLogin{u"a"_s, u"x"_s}), qHash(DoLogin{u"a"_s, u"y"_s}));
    }
};

// The sleeps and awaited tasks need an event loop but no window, so a main without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestLoginBloc)
#include "test_login_bloc.moc"
