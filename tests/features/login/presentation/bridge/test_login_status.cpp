/*
 * Checks that a LoginStatus mirrors the state of its provider's bloc as a kind and a message.
 * Logins go in through the provider, the repository answers with the user or refusal a test has
 * set, and the status reports each change through stateChanged. Setting the provider emits that
 * signal as well, so it matters whether a test starts listening before or after setProvider().
 */
#include "features/login/presentation/bridge/login_status.h"
#include "support/answering_repository.h"

#include <QSignalSpy>
#include <QTest>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;

class TestLoginStatus : public QObject {
    Q_OBJECT

    std::shared_ptr<AnsweringRepository> m_repository;

private slots:
    void init() {
        m_repository = std::make_shared<AnsweringRepository>();
        LoginBlocProvider::setFactory([this] { return blocOver(m_repository); });
    }
    // The factory captures the fixture and is shared by all providers, so it is removed after each
    // test.
    void cleanup() { LoginBlocProvider::setFactory({}); }

    // The status follows the page's machine through each state, and names an Error's message, or none.
    void followsEveryState_data() {
        QTest::addColumn<std::optional<QString>>("user");
        QTest::addColumn<std::optional<QString>>("refusal");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QVariant>("message");
        QTest::addRow("signed in") << std::optional(u"ann"_s) << std::optional<QString>()
                                   << int(LoginStatus::Kind::Loaded) << QVariant();
        QTest::addRow("refused") << std::optional<QString>() << std::optional(u"Wrong password"_s)
                                 << int(LoginStatus::Kind::Error) << QVariant(u"Wrong password"_s);
        // With neither a user nor a refusal set, the login ends in an Error without a message,
        // which reads as an invalid QVariant.
        QTest::addRow("refused without a message") << std::optional<QString>() << std::optional<QString>()
                                                   << int(LoginStatus::Kind::Error) << QVariant();
    }
    void followsEveryState() {
        QFETCH(std::optional<QString>, user);
        QFETCH(std::optional<QString>, refusal);
        QFETCH(int, kind);
        QFETCH(QVariant, message);
        m_repository->user = user;
        m_repository->refusal = refusal;
        LoginBlocProvider provider;
        // Declared after the provider and so destroyed before it, while the pointer it was given
        // is still valid.
        LoginStatus status;
        status.setProvider(&provider);
        QCOMPARE(status.kind(), LoginStatus::Kind::Initial);
        QList<LoginStatus::Kind> seen;
        // Connected after setProvider(), so the signal for the new provider is not counted and the
        // list holds just Loading and the final state.
        connect(&status, &LoginStatus::stateChanged, this, [&] { seen.append(status.kind()); });
        provider.dispatchLogin(u"ann"_s, u"pw"_s);
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(seen, (QList<LoginStatus::Kind>{LoginStatus::Kind::Loading, LoginStatus::Kind(kind)}));
        QCOMPARE(status.message(), message);
    }

    // A status shown later starts from the state the machine is in, not from the beginning.
    void startsFromTheMachinesCurrentState() {
        m_repository->refusal = u"no"_s;
        LoginBlocProvider provider;
        provider.dispatchLogin(u"ann"_s, u"pw"_s);
        QTRY_COMPARE(m_repository->calls.size(), 1);
        // A recorded call shows only that the login has begun, so this waits for its result.
        // index() compares the kind of state alone: an Error matches whatever its message.
        QTRY_COMPARE(provider.bloc()->state().index(), LoginState(Error{}).index());
        LoginStatus status;
        // Listens before setProvider(), so that a second, superfluous signal would show in the
        // count.
        QSignalSpy changed(&status, &LoginStatus::stateChanged);
        status.setProvider(&provider);
        QCOMPARE(status.kind(), LoginStatus::Kind::Error);
        QCOMPARE(status.message(), QVariant(u"no"_s));
        QCOMPARE(changed.size(), 1); // the provider's change alone
    }

    // Without a machine the status stays Initial; the error is a QML warning, never an exception.
    void aProviderWithoutAMachineLeavesItInitial() {
        LoginBlocProvider::setFactory({});
        LoginBlocProvider provider;
        LoginStatus status;
        // Has to come before setProvider(), because it applies to messages that follow. The test
        // also fails if the warning never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"no way to make a LoginBloc"_s));
        status.setProvider(&provider);
        QCOMPARE(status.kind(), LoginStatus::Kind::Initial);
    }
};

QTEST_GUILESS_MAIN(TestLoginStatus)
#include "test_login_status.moc"
