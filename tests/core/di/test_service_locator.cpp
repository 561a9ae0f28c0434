/*
 * Tests the lifetimes and the error paths of ServiceLocator, on local instances so that no
 * registration carries over from one row to the next. The recipes count their runs and number the
 * widgets by that count, which shows when something was built and which recipe built it. Gadget is
 * never registered and serves as the unknown type.
 */
#include "core/di/service_locator.h"

#include <QTest>

using namespace tolvane;

namespace {

struct Widget {
    int serial;
};
struct Gadget {};

} // namespace

class TestServiceLocator : public QObject {
    Q_OBJECT

private slots:
    void lifetimes_data() {
        QTest::addColumn<bool>("singleton");
        QTest::addColumn<bool>("sameInstance");
        QTest::addRow("factory: new every time") << false << false;
        QTest::addRow("lazy singleton: built once") << true << true;
    }
    void lifetimes() {
        QFETCH(bool, singleton);
        QFETCH(bool, sameInstance);
        ServiceLocator locator;
        int built = 0;
        ServiceLocator::Factory<Widget> factory = [&built] {
            // The first widget built gets serial 1, the second 2.
            return std::make_shared<Widget>(Widget{++built});
        };
        singleton ? locator.registerLazySingleton<Widget>(factory) : locator.registerFactory<Widget>(factory);
        QCOMPARE(built, 0); // registering builds nothing
        const auto first = locator.get<Widget>();
        const auto second = locator.get<Widget>();
        // Compares the shared pointers, so equal means the same object, not an equal serial.
        QCOMPARE(first == second, sameInstance);
        QCOMPARE(built, sameInstance ? 1 : 2);
    }

    void errors_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("message");
        QTest::addRow("lookup of an unregistered type") << "unregistered"
                                                        << "is not registered";
        QTest::addRow("second registration refused, first stays") << "twice"
                                                                  << "is already registered";
        QTest::addRow("failing factory reaches the caller, tried again next time") << "failing"
                                                                                   << "factory failed";
    }
    void errors() {
        QFETCH(QString, scenario);
        QFETCH(QString, message);
        ServiceLocator locator;
        int built = 0;
        bool fail = scenario == u"failing";
        locator.registerLazySingleton<Widget>([&] {
            // Counted before the throw, so a failed attempt leaves built at 1.
            ++built;
            if (fail) {
                throw std::runtime_error("factory failed");
            }
            return std::make_shared<Widget>(Widget{built});
        });
        try {
            if (scenario == u"unregistered") {
                locator.get<Gadget>();
            } else if (scenario == u"twice") {
                // The serial -1 marks this recipe: the lookup at the end would return it if the
                // second registration had replaced the first.
                locator.registerLazySingleton<Widget>([] { return std::make_shared<Widget>(Widget{-1}); });
            } else {
                locator.get<Widget>();
            }
            QFAIL("an error was expected");
        } catch (const std::exception& error) {
            const QString what = QString::fromUtf8(error.what());
            QVERIFY2(what.contains(message), qPrintable(what));
            // The factory's own exception arrives with its message unchanged, so it names no type.
            if (scenario != u"failing") {
                QVERIFY2(what.contains(scenario == u"twice" ? u"Widget" : u"Gadget"), qPrintable(what));
                // N12_GLOBAL is part of the mangled name of a type in an unnamed namespace, as GCC
                // and Clang write it.
                QVERIFY2(!what.contains(u"N12_GLOBAL"), "the type is named readably");
            }
        }
        fail = false;
        const int before = built;
        // After a failed attempt built is 1 and the retry yields serial 2; in the other scenarios
        // nothing was built yet and the serial is 1.
        QCOMPARE(locator.get<Widget>()->serial, before + 1); // the first registration, built now
        QVERIFY_THROWS_EXCEPTION(ServiceLocatorError, locator.get<Gadget>());
    }
};

QTEST_GUILESS_MAIN(TestServiceLocator)
#include "test_service_locator.moc"
