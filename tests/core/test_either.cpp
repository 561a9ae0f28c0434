/*
 * Checks that folding an Either runs one handler, the one for the side held, and hands it the
 * stored pointer itself; a counter shared by both handlers shows after each of two folds that the
 * other stayed idle.
 */
#include "core/either.h"

#include <QTest>

#include <memory>

using namespace tolvane;
using namespace Qt::StringLiterals;

class TestEither : public QObject {
    Q_OBJECT

private slots:
    void foldCallsOnlyTheSidePresent() {
        using Value = Either<std::shared_ptr<const QString>, std::shared_ptr<const int>>;
        const auto number = std::make_shared<const int>(7);
        int calls = 0;
        const auto onLeft = [&](const std::shared_ptr<const QString>& text) {
            ++calls;
            return u"left "_s + *text;
        };
        const auto onRight = [&](const std::shared_ptr<const int>& n) {
            ++calls;
            // Compares addresses, not numbers: another 7 would be equal and still give "a copy".
            return n.get() == number.get() ? u"that value"_s : u"a copy"_s;
        };
        QCOMPARE(Value::right(number).fold(onLeft, onRight), u"that value"_s);
        QCOMPARE(calls, 1);
        QCOMPARE(Value::left(std::make_shared<const QString>(u"x"_s)).fold(onLeft, onRight), u"left x"_s);
        QCOMPARE(calls, 2);
    }
};

QTEST_GUILESS_MAIN(TestEither)
#include "test_either.moc"
