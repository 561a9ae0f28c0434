/*
 * Runs logins through Authentication over a real LoginRepositoryImpl, with the network check and
 * the data source replaced by fakes that record how they are used. A test sets the fakes'
 * callables first and then blocks on the login, so that a failure, a user or a thrown error can be
 * compared directly. The fixture and the repository share the fakes, which lets a test change an
 * answer after construction. init() builds a new set for each test, so counts and recorded calls
 * start from nothing.
 */
#include "core/error/exception.h"
#include "features/login/data/repositories/login_repository_impl.h"
#include "features/login/domain/usecases/authentication.h"

#include "core/await_blocking.h"

#include <QTest>

#include <functional>

using namespace tolvane;
using namespace Qt::StringLiterals;
using Text = std::optional<QString>;

namespace {

class FakeNetworkInfo final : public NetworkInfo {
public:
    std::function<bool()> answer = [] { return true; }; // may throw, as a failing query
    int queries = 0;
    QCoro::Task<bool> isConnected() override {
        ++queries;
        // answer() runs inside the coroutine, so what it throws is kept in the task and comes out
        // where the task is awaited.
        co_return answer();
    }
};

class FakeDataSource final : public LoginDataSource {
public:
    // Empty until a test sets it, and calling an empty std::function throws, so a test that
    // expects the data source to be reached must fill it first.
    std::function<std::shared_ptr<const UserModel>()> result;
    QList<std::pair<Text, Text>> calls;
    QCoro::Task<std::shared_ptr<const UserModel>> login(Text username, Text password) override {
        // Recorded before result() runs, so that a call that ends in an exception is counted too.
        calls.append({username, password});
        co_return result();
    }
};

} // namespace

class TestLoginRepository : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeNetworkInfo> m_network;
    std::shared_ptr<FakeDataSource> m_dataSource;
    std::unique_ptr<Authentication> m_authentication;

    // Folds both outcomes into one string for a single comparison. The two markers keep an absent
    // message apart from an empty one, and a user apart from a failure.
    QString leftMessage(const FailureOrUser& result) {
        return result.fold(
            [](const std::shared_ptr<const Failure>& failure) {
                // A cast to a reference throws std::bad_cast for a failure of another kind, so
                // such a failure cannot pass for a message.
                const auto& message = dynamic_cast<const LoginFailure&>(*failure).message();
                return message ? *message : u"<absent>"_s;
            },
            [](const std::shared_ptr<const User>&) { return u"<a user>"_s; });
    }

private slots:
    void init() {
        m_network = std::make_shared<FakeNetworkInfo>();
        m_dataSource = std::make_shared<FakeDataSource>();
        m_authentication =
            std::make_unique<Authentication>(std::make_shared<LoginRepositoryImpl>(m_network, m_dataSource));
    }

    void offlineMakesNoCall() {
        m_network->answer = [] { return false; };
        const auto result = awaitBlocking(m_authentication->login(u"a"_s, u"b"_s));
        QCOMPARE(leftMessage(result), u"Device is Offline"_s);
        QVERIFY(m_dataSource->calls.isEmpty());
    }

    void onlineGivesBackTheVerySameUser() {
        auto user = std::make_shared<const UserModel>(u"ann"_s, u"t"_s, true);
        m_dataSource->result = [user] { return user; };
        const auto result = awaitBlocking(m_authentication->login(u"ann"_s, std::nullopt));
        const auto* received = result.fold([](const auto&) -> const User* { return nullptr; },
                                           [](const std::shared_ptr<const User>& u) { return u.get(); });
        // Compares addresses, not values: a copy with equal fields would fail here.
        QCOMPARE(received, user.get());
        QCOMPARE(m_dataSource->calls, (QList<std::pair<Text, Text>>{{u"ann"_s, std::nullopt}}));
    }

    void refusalsBecomeFailuresWithTheSameMessage_data() {
        QTest::addColumn<Text>("message");
        QTest::addRow("service words") << Text(u"Invalid username or password"_s);
        QTest::addRow("empty stays empty") << Text(u""_s);
        QTest::addRow("absent stays absent") << Text();
    }
    void refusalsBecomeFailuresWithTheSameMessage() {
        QFETCH(Text, message);
        m_dataSource->result = [message]() -> std::shared_ptr<const UserModel> {
            throw LoginException(message);
        };
        const auto result = awaitBlocking(m_authentication->login());
        QCOMPARE(leftMessage(result), message ? *message : u"<absent>"_s);
    }

    void otherErrorsPassThroughUnchanged() {
        m_dataSource->result = []() -> std::shared_ptr<const UserModel> {
            throw HttpClientException(HttpClientException::Reason::Transport, "connection refused");
        };
        try {
            awaitBlocking(m_authentication->login(u"a"_s, u"b"_s));
            // Reached when nothing was thrown; without it a swallowed error would let the test
            // pass.
            QFAIL("the error must reach the caller");
        } catch (const HttpClientException& error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("connection refused"));
        }
    }

    void aFailingConnectivityQueryPassesItsErrorOn() {
        m_network->answer = []() -> bool { throw std::runtime_error("the checker broke"); };
        try {
            awaitBlocking(m_authentication->login(u"a"_s, u"b"_s));
            QFAIL("the error must reach the caller");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("the checker broke"));
        }
        QVERIFY(m_dataSource->calls.isEmpty());
    }

    void everyLoginAsksForConnectivityAgain() {
        m_network->answer = [] { return false; };
        awaitBlocking(m_authentication->login());
        awaitBlocking(m_authentication->login());
        // A remembered answer would leave the count at 1.
        QCOMPARE(m_network->queries, 2);
    }
};

QTEST_GUILESS_MAIN(TestLoginRepository)
#include "test_login_repository.moc"
