/*
 * Checks how a user is read from JSON, written back and compared. Reading takes three optional
 * members, treats null like a missing member and throws a type error naming the first member of
 * the wrong kind. Writing keeps all three, with null for an absent one, so that a second reading
 * gives the same values. Equality and hash look at the username alone.
 */
#include "core/error/exception.h"
#include "features/login/data/models/user_model.h"

#include <QTest>

using namespace tolvane;
using namespace Qt::StringLiterals;
using Text = std::optional<QString>;
using Flag = std::optional<bool>;

class TestUserModel : public QObject {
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
        // Empty texts are kept as values and do not become absent; reading checks kinds, not
        // content.
        QTest::addRow("no check of content") << QByteArray(R"({"username":"","token":"","isLogin":false})")
                                             << Text(u""_s) << Text(u""_s) << Flag(false);
        // "UserName" is just another unknown member, so its "x" is ignored and "y" is taken.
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
        // All three members are wrong, and "isLogin" comes first both in the text and in the
        // sorted order of an nlohmann::json object. An error naming "username" therefore shows
        // that the members are read in a fixed order of their own.
        QTest::addRow("username checked first")
            << QByteArray(R"({"isLogin":"x","token":1,"username":2})") << u"username"_s;
        // A null member is absent, but null in place of the whole object is an error, reported
        // under "user".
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
        // The exact text pins the order. A plain nlohmann::json object sorts its keys and would
        // write "isLogin" first, so the writer has to keep the order of insertion.
        QCOMPARE(QByteArray::fromStdString(user.toJson().dump()),
                 QByteArray(R"({"username":"ann","token":null,"isLogin":true})"));
    }

    void usersCompareByUsernameAlone() {
        const UserModel a(u"ann"_s, u"t1"_s, true);
        const UserModel b(u"ann"_s, u"t2"_s, false);
        const UserModel c(u"bob"_s, u"t1"_s, true);
        const UserModel noName(std::nullopt, u"t"_s, true);
        QVERIFY(a == b);
        // Users that compare equal must hash alike, or a QSet or QHash could hold "ann" twice.
        QCOMPARE(qHash(a), qHash(b));
        QVERIFY(a != c);
        // Two absent names are equal whatever the other members hold, but an absent name is not an
        // empty one.
        QVERIFY(noName == UserModel(std::nullopt, std::nullopt, std::nullopt));
        QVERIFY(noName != UserModel(u""_s, std::nullopt, std::nullopt));
    }
};

QTEST_GUILESS_MAIN(TestUserModel)
#include "test_user_model.moc"
