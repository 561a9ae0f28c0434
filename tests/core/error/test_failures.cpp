/*
 * Checks that failures are equal when both class and message match, that equal ones hash alike,
 * and that the class alone is enough to keep two apart.
 */
#include "core/error/failures.h"

#include <QTest>

using namespace tolvane;
using namespace Qt::StringLiterals;

class TestFailures : public QObject {
    Q_OBJECT

private slots:
    void failuresCompareByMessage() {
        const LoginFailure offline(u"Device is Offline"_s);
        QVERIFY(offline == LoginFailure(u"Device is Offline"_s));
        QCOMPARE(qHash(offline), qHash(LoginFailure(u"Device is Offline"_s)));
        QVERIFY(offline != LoginFailure(u"other"_s));
        QVERIFY(LoginFailure(std::nullopt) == LoginFailure(std::nullopt));
        // No message and an empty message are different values.
        QVERIFY(LoginFailure(std::nullopt) != LoginFailure(u""_s));
    }

    void valuesOfDifferentClassesAreNeverEqual() {
        // Another failure kind with the very same property list.
        class OtherFailure final : public Failure {
        public:
            [[nodiscard]] auto props() const { return std::tie(m_message); }

        private:
            // Agrees with any failure, so the inequality below has to come from comparing the
            // classes.
            [[nodiscard]] bool samePropsAs(const Failure&) const override { return true; }
            [[nodiscard]] std::size_t hash(std::size_t seed) const override {
                return hashByProps(*this, seed);
            }
            std::optional<QString> m_message = u"m"_s;
        };
        const LoginFailure login(u"m"_s);
        const OtherFailure other;
        // Compared through the base class and in both orders, since the two classes bring
        // different samePropsAs() overrides.
        QVERIFY(!(static_cast<const Failure&>(login) == other));
        QVERIFY(!(static_cast<const Failure&>(other) == login));
    }
};

QTEST_GUILESS_MAIN(TestFailures)
#include "test_failures.moc"
