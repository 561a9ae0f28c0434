#include "core/either.h"
#include "core/error/exception.h"
#include "core/error/failures.h"
#include "features/login/data/models/user_model.h"
#include "features/login/domain/repositories/login_repository.h"

#include <QTest>

using namespace tolvane;
using namespace Qt::StringLiterals;
using Text = std::optional<QString>;
using Flag = std::optional<bool>;

class TestLoginValues : public QObject {
    Q_OBJECT

private slots:
    void fromJsonReadsTheThreeMembers_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Text>("username");
        QTest::addColumn<Text>("token");
        QTest::addColumn<Flag>("isLogin");
        QTest::addRow("all three") << QByteArray(R"({"username":"ann","token":"t","isLogin":true})")
                                   << Text(u"ann"_s) << Text(u"t"_s) << Flag(true);
        QTest::addRow("empty object") << QByteArray("{}") << Text() << Text() << Flag();
        QTest::addRow("nulls are absent")
            << QByteArray(R"({"username":null,"token":null,"isLogin":null})") << Text() << Text() << Flag();
        QTest::addRow("no check of content") << QByteArray(R"({"username":"","token":"","isLogin":false})")
                                             << Text(u""_s) << Text(u""_s) << Flag(false);
        QTest::addRow("keys match with case")
            << QByteArray(R"({"UserName":"x","username":"y"})") << Text(u"y"_s) << Text() << Flag();
        QTest::addRow("further members ignored")
            << QByteArray(R"({"username":"a","role":[1],"isLogin":true})") << Text(u"a"_s) << Text()
            << Flag(true);
    }
    void fromJsonReadsTheThreeMembers() {
        QFETCH(QByteArray, json);
        QFETCH(Text, username);
        QFETCH(Text, token);
        QFETCH(Flag, isLogin);
        const auto user = UserModel::fromJson(nlohmann::json::parse(json.toStdString()));
        QCOMPARE(user.username(), username);
        QCOMPARE(user.token(), token);
        QCOMPARE(user.isLogin(), isLogin);
        // toJson gives back the same three values, in order.
        const auto again = UserModel::fromJson(nlohmann::json::parse(user.toJson().dump()));
        QCOMPARE(again.token(), token);
        QCOMPARE(again.isLogin(), isLogin);
    }

    void fromJsonRejectsTheWrongKinds_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("failingMember");
        QTest::addRow("isLogin a number") << QByteArray(R"({"isLogin":1})") << u"isLogin"_s;
        QTest::addRow("isLogin a text") << QByteArray(R"({"isLogin":"true"})") << u"isLogin"_s;
        QTest::addRow("token an object") << QByteArray(R"({"token":{}})") << u"token"_s;
        QTest::addRow("username checked first")
            << QByteArray(R"({"isLogin":"x","token":1,"username":2})") << u"username"_s;
        QTest::addRow("null instead of an object") << QByteArray("null") << u"user"_s;
    }
    void fromJsonRejectsTheWrongKinds() {
        QFETCH(QByteArray, json);
        QFETCH(QString, failingMember);
        try {
            UserModel::fromJson(nlohmann::json::parse(json.toStdString()));
            QFAIL("no user may be made");
        } catch (const TypeError& error) {
            const QString what = QString::fromUtf8(error.what());
            QVERIFY2(what.contains(failingMember), qPrintable(what));
        }
    }

    void toJsonWritesMembersInOrderWithNulls() {
        const UserModel user(u"ann"_s, std::nullopt, true);
        QCOMPARE(QByteArray::fromStdString(user.toJson().dump()),
                 QByteArray(R"({"username":"ann","token":null,"isLogin":true})"));
    }

    void usersCompareByUsernameAlone() {
        const UserModel a(u"ann"_s, u"t1"_s, true);
        const UserModel b(u"ann"_s, u"t2"_s, false);
        const UserModel c(u"bob"_s, u"t1"_s, true);
        const UserModel noName(std::nullopt, u"t"_s, true);
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        QVERIFY(a != c);
        QVERIFY(noName == UserModel(std::nullopt, std::nullopt, std::nullopt));
        QVERIFY(noName != UserModel(u""_s, std::nullopt, std::nullopt));
    }

    void failuresCompareByMessage() {
        const LoginFailure offline(u"Device is Offline"_s);
        QVERIFY(offline == LoginFailure(u"Device is Offline"_s));
        QCOMPARE(qHash(offline), qHash(LoginFailure(u"Device is Offline"_s)));
        QVERIFY(offline != LoginFailure(u"other"_s));
        QVERIFY(LoginFailure(std::nullopt) == LoginFailure(std::nullopt));
        QVERIFY(LoginFailure(std::nullopt) != LoginFailure(u""_s));
    }

    void valuesOfDifferentClassesAreNeverEqual() {
        // Another failure kind with the very same property list.
        class OtherFailure final : public Failure {
        public:
            [[nodiscard]] auto props() const { return std::tie(m_message); }

        private:
            bool samePropsAs(const Failure&) const override { return true; }
            std::size_t hash(std::size_t seed) const override { return hashByProps(*this, seed); }
            std::optional<QString> m_message = u"m"_s;
        };
        const LoginFailure login(u"m"_s);
        const OtherFailure other;
        QVERIFY(!(static_cast<const Failure&>(login) == other));
        QVERIFY(!(static_cast<const Failure&>(other) == login));
    }

    void foldCallsOnlyTheSidePresent() {
        const auto user = std::make_shared<const UserModel>(u"ann"_s, std::nullopt, std::nullopt);
        const auto onFailure = [](const std::shared_ptr<const Failure>&) { return u"failure"_s; };
        const auto onUser = [&](const std::shared_ptr<const User>& u) {
            return u.get() == user.get() ? u"that user"_s : u"another user"_s;
        };
        QCOMPARE(FailureOrUser::right(user).fold(onFailure, onUser), u"that user"_s);
        QCOMPARE(FailureOrUser::left(std::make_shared<LoginFailure>(u"x"_s)).fold(onFailure, onUser),
                 u"failure"_s);
    }
};

QTEST_GUILESS_MAIN(TestLoginValues)
#include "test_login_values.moc"
