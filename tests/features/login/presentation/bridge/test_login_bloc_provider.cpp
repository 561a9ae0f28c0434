/*
 * Checks how a LoginBlocProvider gets, keeps, feeds and closes its bloc. The provider takes the
 * bloc from a factory that is set for the whole class rather than for one object, so init()
 * installs one that counts its calls and cleanup() takes it away again. Dispatched values are
 * checked at the far end, in the calls the repository has recorded.
 */
#include "features/login/presentation/bridge/login_bloc_provider.h"
#include "support/answering_repository.h"

#include <QTest>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using Text = std::optional<QString>;

class TestLoginBlocProvider : public QObject {
    Q_OBJECT

    std::shared_ptr<AnsweringRepository> m_repository;
    int m_made = 0;

private slots:
    void init() {
        m_repository = std::make_shared<AnsweringRepository>();
        m_made = 0;
        // The factory captures this and is shared by the providers a test makes, so it must not
        // outlive the fixture; cleanup() replaces it with an empty one.
        LoginBlocProvider::setFactory([this] {
            ++m_made;
            return blocOver(m_repository);
        });
    }
    void cleanup() { LoginBlocProvider::setFactory({}); }

    void makesItsMachineOnFirstUseAndKeepsIt() const {
        LoginBlocProvider provider;
        // Constructing the provider alone must not call the factory.
        QCOMPARE(m_made, 0);
        const auto first = provider.bloc();
        QCOMPARE(provider.bloc(), first);
        QCOMPARE(m_made, 1);
        LoginBlocProvider other;
        QVERIFY(other.bloc() != first); // each page its own
    }

    // A field never typed in reaches the machine as absent; an empty one as empty.
    void dispatchesWhatWasTyped_data() {
        QTest::addColumn<QVariant>("username");
        QTest::addColumn<QVariant>("password");
        QTest::addColumn<Text>("sentUsername");
        QTest::addColumn<Text>("sentPassword");
        QTest::addRow("both typed") << QVariant(u"ann"_s) << QVariant(u"pw"_s) << Text(u"ann"_s)
                                    << Text(u"pw"_s);
        // An invalid QVariant, which stands for undefined, and one holding nullptr both become
        // absent, while "" and " " arrive as they are.
        QTest::addRow("undefined") << QVariant() << QVariant(u""_s) << Text() << Text(u""_s);
        QTest::addRow("null") << QVariant::fromValue(nullptr) << QVariant(u" "_s) << Text() << Text(u" "_s);
    }
    void dispatchesWhatWasTyped() {
        QFETCH(QVariant, username);
        QFETCH(QVariant, password);
        QFETCH(Text, sentUsername);
        QFETCH(Text, sentPassword);
        LoginBlocProvider provider;
        provider.dispatchLogin(username, password);
        QTRY_COMPARE(m_repository->calls.size(), 1);
        QCOMPARE(m_repository->calls.first().first, sentUsername);
        QCOMPARE(m_repository->calls.first().second, sentPassword);
    }

    // The machine closes with its page: it takes no event after.
    void closesItsMachineWithThePage() {
        // Held outside the block so that the bloc outlives its provider and can still be given an
        // event.
        std::shared_ptr<LoginBloc> bloc;
        {
            LoginBlocProvider provider;
            bloc = provider.bloc();
        }
        bloc->add(DoLogin{u"ann"_s, u"pw"_s});
        QTest::qWait(20);
        QVERIFY(m_repository->calls.isEmpty());
    }

    // Without a factory (start-up has not run) no machine is made, and the next use may still make one.
    void aMachineThatCannotBeMadeIsAnErrorEachTime() {
        LoginBlocProvider::setFactory({});
        LoginBlocProvider provider;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, provider.bloc());
        // Puts the factory back while the same provider lives on, to show that the failed attempt
        // was not remembered.
        init();
        QVERIFY(provider.bloc());
    }
};

QTEST_GUILESS_MAIN(TestLoginBlocProvider)
#include "test_login_bloc_provider.moc"
