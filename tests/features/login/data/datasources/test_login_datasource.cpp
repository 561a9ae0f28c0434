/*
 * Drives the login data source against a local TLS server and checks both directions: the exact
 * request that leaves, and what each kind of answer becomes. A test first sets the server's
 * answer, then logs in, then compares the outcome as one line of text: "user" with three members,
 * "login" with a message or "absent", or "type" or "format" for an unreadable answer. Further
 * tests look at the log and at the reuse of a connection opened ahead of the login.
 */
#include "features/login/data/datasources/login_datasource.h"
#include "support/log_capture.h"
#include "support/outcome.h"
#include "support/test_clients.h"
#include "support/tls_test_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using Text = std::optional<QString>;

class TestLoginDataSource : public QObject {
    Q_OBJECT

    std::unique_ptr<TlsTestServer> m_server;

    // Builds a new data source for each call, so nothing kept in one carries over to the next
    // login. Tests that care only about the answer leave the credentials at their defaults.
    QString login(std::shared_ptr<HttpClient> httpClient, Text username = QStringLiteral("ann"),
                  Text password = QStringLiteral("pw")) {
        LoginDataSourceImpl dataSource(std::move(httpClient), m_server->host());
        return outcomeOf(dataSource.login(std::move(username), std::move(password)));
    }

private slots:
    // Qt Test runs this before every data row, not once per function. Each row thus meets a new
    // server with no requests recorded, which the checks for exactly one request rely on; if
    // listening fails, the row's test body is not run.
    void init() {
        m_server = std::make_unique<TlsTestServer>();
        QVERIFY(m_server->listen());
    }
    void cleanup() { m_server.reset(); }

    void sendsTheCredentialsAsCompactJson_data() {
        QTest::addColumn<Text>("username");
        QTest::addColumn<Text>("password");
        QTest::addColumn<QByteArray>("body");
        // The bodies are compared byte for byte, so member order matters: "password" sorts before
        // "username", and an encoder that sorts its keys would fail here.
        QTest::addRow("plain") << Text(u"ann"_s) << Text(u"secret"_s)
                               << QByteArray(R"({"username":"ann","password":"secret"})");
        QTest::addRow("absent username stays first as null")
            << Text() << Text(u"pw"_s) << QByteArray(R"({"username":null,"password":"pw"})");
        QTest::addRow("both absent") << Text() << Text()
                                     << QByteArray(R"({"username":null,"password":null})");
        // An empty text is sent as "" and an absent one as null; the two must not be merged.
        QTest::addRow("empty texts") << Text(u""_s) << Text(u""_s)
                                     << QByteArray(R"({"username":"","password":""})");
        // Plain literals here: moc misreads raw strings that hold a backslash before a quote.
        QTest::addRow("quote and backslash escaped")
            << Text(u"a\"b\\c"_s) << Text(u"\\\"\""_s)
            << QByteArray("{\"username\":\"a\\\"b\\\\c\",\"password\":\"\\\\\\\"\\\"\"}");
        QTest::addRow("kept as typed, non-ASCII as UTF-8")
            << Text(u" Zoë "_s) << Text(u"p w"_s)
            << QByteArray("{\"username\":\" Zo\xc3\xab \",\"password\":\"p w\"}");
    }
    void sendsTheCredentialsAsCompactJson() {
        QFETCH(Text, username);
        QFETCH(Text, password);
        QFETCH(QByteArray, body);
        m_server->respondWith(TlsTestServer::answer(200, "application/json", R"({"status":"OK","user":{}})"));

        // An empty user object is enough for a success; its three members are then absent.
        QCOMPARE(login(testClient(), username, password), u"user absent absent absent"_s);

        QCOMPARE(m_server->requests().size(), 1);
        const auto& request = m_server->requests().first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.target, "/quarnel/login.php");
        QCOMPARE(request.body, body);
        QCOMPARE(request.header("content-type"), "application/json; charset=utf-8");
        // The length counts bytes, not characters: the body of the "Zoë" row has 37 characters but
        // 38 bytes.
        QCOMPARE(request.header("content-length"), QByteArray::number(body.size()));
        // The body's length is announced up front, so it must not be sent in chunks as well.
        QVERIFY(request.header("transfer-encoding").isEmpty());
        // What the service decodes is what was typed.
        const auto decoded = QJsonDocument::fromJson(request.body).object();
        // A JSON null becomes a variant holding nullptr, while a missing member would give an
        // invalid variant. The comparison therefore also fails if the username is left out instead
        // of sent as null.
        QCOMPARE(decoded.value(u"username").toVariant(),
                 username ? QVariant(*username) : QVariant::fromValue(nullptr));
    }

    void readsTheAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        const QByteArray json = "application/json; charset=utf-8";
        const QByteArray ok = R"({"status":"OK","user":{"username":"ann","token":"t1","isLogin":true}})";

        QTest::addRow("ok") << 200 << json << ok << QStringLiteral(R"(user "ann" "t1" true)");
        // The status alone decides: the flag is passed on to the caller and does not turn the
        // answer into a refusal.
        QTest::addRow("ok, isLogin false still a user")
            << 200 << json
            << QByteArray(R"({"status":"OK","user":{"username":"a","token":"t","isLogin":false}})")
            << QStringLiteral(R"(user "a" "t" false)");
        // Only 200 has its body read. This body would make a user under 200, yet under 201 the
        // outcome is built from the number alone.
        QTest::addRow("201 with a good body")
            << 201 << json << ok << QStringLiteral(R"(login "Server Error 201")");
        QTest::addRow("204") << 204 << QByteArray() << QByteArray()
                             << QStringLiteral(R"(login "Server Error 204")");
        QTest::addRow("401 body message unused")
            << 401 << json << QByteArray(R"({"status":"ERROR","message":"no"})")
            << QStringLiteral(R"(login "Server Error 401")");
        QTest::addRow("500") << 500 << QByteArray("text/html") << QByteArray("<h1>")
                             << QStringLiteral(R"(login "Server Error 500")");
        QTest::addRow("null") << 200 << json << QByteArray("null")
                              << QStringLiteral(R"(login "Invalid ServerResponse Body :  null")");
        // The body is quoted untrimmed: the fixed text ends in two blanks, the body adds a third,
        // and its line break stays at the end.
        QTest::addRow("null with blanks kept")
            << 200 << json << QByteArray(" null\n") << u"login \"Invalid ServerResponse Body :   null\n\""_s;
        QTest::addRow("refusal with message")
            << 200 << json << QByteArray(R"({"status":"ERROR","message":"Wrong password"})")
            << QStringLiteral(R"(login "Wrong password")");
        // An empty message is still a message and differs from the "login absent" of the rows
        // without one.
        QTest::addRow("empty message stays empty")
            << 200 << json << QByteArray(R"({"status":"ERROR","message":""})")
            << QStringLiteral(R"(login "")");
        // The user object is there, but it is not used unless the status is exactly "OK".
        QTest::addRow("lower-case ok is a refusal")
            << 200 << json << QByteArray(R"({"status":"ok","message":"m","user":{}})")
            << QStringLiteral(R"(login "m")");
        // A status of the wrong kind counts as any status other than "OK", whereas a message of
        // the wrong kind, as in the row with 5, is a type error.
        QTest::addRow("status not a string is a refusal")
            << 200 << json << QByteArray(R"({"status":1,"message":"m"})") << QStringLiteral(R"(login "m")");
        QTest::addRow("neither status nor message") << 200 << json << QByteArray("{}") << u"login absent"_s;
        QTest::addRow("message null")
            << 200 << json << QByteArray(R"({"status":"x","message":null})") << u"login absent"_s;
        QTest::addRow("message a number")
            << 200 << json << QByteArray(R"({"status":"x","message":5})") << u"type"_s;
        // Nothing at all is not the same as null: an empty body is no JSON and gives a format
        // error, while null is a refusal that quotes the body.
        QTest::addRow("empty body") << 200 << json << QByteArray() << u"format"_s;
        QTest::addRow("not JSON") << 200 << json << QByteArray("<html>") << u"format"_s;
        // Found by fuzzing: the parser's out-of-range error escaped as an error of no known kind.
        QTest::addRow("number beyond a double")
            << 200 << json << QByteArray(R"({"status":"x","n":1E400})") << u"format"_s;
        // Found by fuzzing: the parser stops at a NUL byte outside a string, so what follows went unread.
        QTest::addRow("NUL after a success")
            << 200 << json << QByteArray(R"({"status":"OK","user":{}})").append('\0') << u"format"_s;
        QTest::addRow("NUL then ill-formed UTF-8")
            << 200 << json << QByteArray(R"({"message":"m"})").append('\0').append('\xff') << u"format"_s;
        QTest::addRow("NUL before the answer")
            << 200 << json << (QByteArray(1, '\0') + R"({"message":"m"})") << u"format"_s;
        QTest::addRow("array") << 200 << json << QByteArray("[]") << u"type"_s;
        QTest::addRow("string") << 200 << json << QByteArray(R"("OK")") << u"type"_s;
        QTest::addRow("user an array")
            << 200 << json << QByteArray(R"({"status":"OK","user":[]})") << u"type"_s;
        // After "OK" a user is required, so a missing or null one is a type error and not a
        // refusal or a user with absent members.
        QTest::addRow("user missing") << 200 << json << QByteArray(R"({"status":"OK"})") << u"type"_s;
        QTest::addRow("user null") << 200 << json << QByteArray(R"({"status":"OK","user":null})")
                                   << u"type"_s;
        QTest::addRow("user member of the wrong kind")
            << 200 << json << QByteArray(R"({"status":"OK","user":{"isLogin":1}})") << u"type"_s;
        // Without a charset each byte is one character, so C3 AB becomes the two letters U+00C3
        // and U+00AB instead of ë.
        QTest::addRow("no content type: UTF-8 bytes read as Latin-1")
            << 200 << QByteArray() << QByteArray("{\"status\":\"OK\",\"user\":{\"username\":\"Zo\xc3\xab\"}}")
            << u"user \"Zo\u00c3\u00ab\" absent absent"_s;
        // A lone E9 is é in Latin-1 but ill-formed in UTF-8, so this row would end in "format" if
        // UTF-8 were the default.
        QTest::addRow("no charset: Latin-1")
            << 200 << QByteArray("application/json") << QByteArray("{\"status\":\"x\",\"message\":\"\xe9\"}")
            << u"login \"\u00e9\""_s;
        // Kept as the parser reads it: a byte-order mark before a UTF-8 answer is skipped.
        QTest::addRow("UTF-8 with a byte-order mark")
            << 200 << json << ("\xef\xbb\xbf" + ok) << QStringLiteral(R"(user "ann" "t1" true)");
        QTest::addRow("UTF-8") << 200 << json << QByteArray("{\"status\":\"x\",\"message\":\"\xc3\xa9\"}")
                               << u"login \"\u00e9\""_s;
        QTest::addRow("malformed UTF-8")
            << 200 << json << QByteArray("{\"status\":\"x\",\"message\":\"\xc3\"}") << u"format"_s;
        // The same byte E9 that passes without a charset is refused here, since US-ASCII ends at
        // 127.
        QTest::addRow("US-ASCII in capitals, byte above 127")
            << 200 << QByteArray("application/json; charset=US-ASCII")
            << QByteArray("{\"status\":\"x\",\"message\":\"\xe9\"}") << u"format"_s;
        // Parameter names match in any case and the quotes are not part of the value. The body has
        // no status, which is a refusal that still shows its message.
        QTest::addRow("quoted ascii alias")
            << 200 << QByteArray(R"(application/json; CHARSET="ascii")") << QByteArray(R"({"message":"m"})")
            << QStringLiteral(R"(login "m")");
        // An unknown charset is no error but falls back to Latin-1, so C3 A9 shows as two letters.
        QTest::addRow("unknown charset: Latin-1")
            << 200 << QByteArray("application/json; charset=koi8-r")
            << QByteArray("{\"message\":\"\xc3\xa9\"}") << u"login \"\u00c3\u00a9\""_s;
        // The body is the good one from the first row, so the format error can come only from the
        // header.
        QTest::addRow("invalid media type") << 200 << QByteArray("application json") << ok << u"format"_s;
    }
    void readsTheAnswer() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        m_server->respondWith(TlsTestServer::answer(status, contentType, body));
        QCOMPARE(login(testClient()), outcome);
    }

    // Two Content-Type headers read as one list of two media types, which is no media type.
    void twoContentTypesAreNoMediaType() {
        m_server->respondWith("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
        // With the headers accepted, the body {} would give "login absent", as in the row for it
        // above; "format" thus shows that the headers were refused.
        QCOMPARE(login(testClient()), u"format"_s);
    }

    // What ends in the transport is the client's to log (its own suite); what ends in the answer is logged
    // once here, and neither the password nor the token reaches the log.
    void logsAnUnreadableAnswerOnceWithoutSecrets_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reason"); // empty: a success, which logs no warning
        // Plain literals: moc counts the braces inside raw strings.
        QTest::addRow("bad JSON") << QByteArray("{\"status\":\"OK\",\"user\":{\"token\":\"tok-secr")
                                  << u"format"_s << u"not JSON"_s;
        QTest::addRow("success") << QByteArray("{\"status\":\"OK\",\"user\":{\"token\":\"tok-secret\"}}")
                                 << u"user absent \"tok-secret\" absent"_s << QString();
    }
    void logsAnUnreadableAnswerOnceWithoutSecrets() {
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);
        m_server->respondWith(TlsTestServer::answer(200, "application/json", body));
        // Has to exist before the login, so that its warnings are caught, and as a named object it
        // lives until the checks below are done.
        const LogCapture log;
        QCOMPARE(login(testClient(), u"ann"_s, u"hunter2-secret"_s), outcome);
        const auto warnings = LogCapture::warnings();
        if (reason.isEmpty()) {
            QVERIFY(warnings.isEmpty());
        } else {
            // Exactly one: a second warning for the same answer would fail the test as surely as
            // none.
            QCOMPARE(warnings.size(), 1);
            QCOMPARE(warnings.first().category, u"tolvane.login"_s);
            QVERIFY2(warnings.first().text.contains(reason), qPrintable(warnings.first().text));
        }
        QVERIFY(!LogCapture::anyContains(u"hunter2"_s));
        // The bad JSON breaks off after "tok-secr", so the search uses that part, which is also
        // contained in the full token of the success row.
        QVERIFY(!LogCapture::anyContains(u"tok-secr"_s));
    }

    // The connection is made while the user types; the login then finds it ready and makes no other.
    void aPreparedConnectionCarriesTheLogin() {
        m_server->respondWith(
            TlsTestServer::answer(200, "application/json", R"({"status":"x","message":"ok"})"));
        const auto fresh = keptTestClient();
        // The login helper is not used here because it makes its own data source, while prepare
        // and login have to be called on the same one.
        LoginDataSourceImpl dataSource(fresh, m_server->host());
        dataSource.prepare();
        QTRY_COMPARE(m_server->encryptedConnections(), 1);
        // Gives a request sent right after the handshake time to arrive; without the pause the
        // next check could pass before the server had seen it.
        QTest::qWait(100);
        QVERIFY(m_server->requests().isEmpty()); // nothing of a login before the press
        QCOMPARE(outcomeOf(dataSource.login(u"ann"_s, u"pw"_s)), uR"(login "ok")"_s);
        QCOMPARE(m_server->requests().size(), 1);
        // Still the one connection counted before the login, so the request travelled over the
        // prepared one.
        QCOMPARE(m_server->encryptedConnections(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLoginDataSource)
#include "test_login_datasource.moc"
