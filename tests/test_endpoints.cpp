/*
 * Hands hand-built BuildSettings values to Endpoints::from and checks both outcomes. A malformed
 * value has to throw std::invalid_argument with a message that opens with the setting's name; a
 * well-formed one has to give endpoints whose login host LoginDataSourceImpl::endpointOf turns
 * into a valid URL. Both table-driven tests take their rows from the _data function of the same
 * name, which Qt Test runs first. The last test checks the values compiled into this build
 * instead.
 */
#include "endpoints.h"
#include "features/login/data/datasources/login_datasource.h"
#include "support/test_paths.h"
#include "tolvane_config.h"

#include <QTest>

#include <stdexcept>

using namespace tolvane;
using namespace Qt::StringLiterals;

// Lets BuildSettings travel through the test table's columns. The macro stands at global scope, so
// the type is written with its namespace.
Q_DECLARE_METATYPE(tolvane::BuildSettings)

// The build settings checked into the values the app's components take.
class TestEndpoints : public QObject {
    Q_OBJECT

private slots:
    void refusesAMalformedSetting_data() {
        QTest::addColumn<BuildSettings>("settings");
        QTest::addColumn<QString>("message");
        const BuildSettings good{u"login.example.com"_s, u"127.0.0.1:53"_s, QString(), QString(), QString()};
        // Copies good and changes one setting, so a row carries a single fault and the expected
        // prefix can be traced to it. The copy is made inside, which leaves good intact for the
        // next row.
        auto with = [&](auto change) {
            BuildSettings settings = good;
            change(settings);
            return settings;
        };
        QTest::addRow("probe target without port")
            << with([](auto& s) { s.probeTargets = u"127.0.0.1"_s; }) << u"TOLVANE_PROBE_TARGETS: "_s;
        QTest::addRow("probe target a name")
            << with([](auto& s) { s.probeTargets = u"localhost:53"_s; }) << u"TOLVANE_PROBE_TARGETS: "_s;
        // Not an empty string, but a lone separator: a list that splits into no target at all.
        QTest::addRow("no probe target")
            << with([](auto& s) { s.probeTargets = u";"_s; }) << u"TOLVANE_PROBE_TARGETS: "_s;
        QTest::addRow("empty login host")
            << with([](auto& s) { s.loginHost.clear(); }) << u"TOLVANE_LOGIN_HOST: "_s;
        QTest::addRow("login host with a path")
            << with([](auto& s) { s.loginHost = u"host/x"_s; }) << u"TOLVANE_LOGIN_HOST: "_s;
        // Valid as the authority part of a URL, so a check of URL syntax alone would let it pass.
        QTest::addRow("login host with user info")
            << with([](auto& s) { s.loginHost = u"me@host"_s; }) << u"TOLVANE_LOGIN_HOST: "_s;
        QTest::addRow("login host with a bad port")
            << with([](auto& s) { s.loginHost = u"host:http"_s; }) << u"TOLVANE_LOGIN_HOST: "_s;
        QTest::addRow("login host on port 0")
            << with([](auto& s) { s.loginHost = u"host:0"_s; }) << u"TOLVANE_LOGIN_HOST: "_s;
        // The first target is good: one bad entry refuses the whole list.
        QTest::addRow("probe target on port 0")
            << with([](auto& s) { s.probeTargets = u"127.0.0.1:53;[::1]:0"_s; })
            << u"TOLVANE_PROBE_TARGETS: "_s;
        // Ambiguous without brackets: ::1 with port 53, or the complete address ::1:53.
        QTest::addRow("probe target IPv6 without brackets")
            << with([](auto& s) { s.probeTargets = u"::1:53"_s; }) << u"TOLVANE_PROBE_TARGETS: "_s;
        QTest::addRow("login host IPv6 without brackets")
            << with([](auto& s) { s.loginHost = u"::1"_s; }) << u"TOLVANE_LOGIN_HOST: "_s;
        // The same key is accepted below beside a second one, so the count is the fault here.
        QTest::addRow("one pin") << with([](auto& s) {
            s.pinnedKeys = u"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="_s;
        }) << u"TOLVANE_PINNED_KEYS: "_s;
        // Two entries, so the count is right and the first one's encoding is what fails.
        QTest::addRow("a pin not base64") << with([](auto& s) {
            s.pinnedKeys = u"not a pin;mlaMcnRZ7QDj8rZwfjwBq0Mv3uXRQX6ymjSyUAWXP/8="_s;
        }) << u"TOLVANE_PINNED_KEYS: "_s;
        QTest::addRow("a preparation's limit not a number")
            << with([](auto& s) { s.prepareWithinMs = u"2s"_s; }) << u"TOLVANE_PREPARE_WITHIN_MS: "_s;
        // Parses as a number, unlike "2s" above, so it is the lower bound that refuses it.
        QTest::addRow("a preparation's limit too short")
            << with([](auto& s) { s.prepareWithinMs = u"10"_s; }) << u"TOLVANE_PREPARE_WITHIN_MS: "_s;
        QTest::addRow("dev CA missing")
            << with([](auto& s) { s.devCa = u"/nonexistent/ca.pem"_s; }) << u"TOLVANE_DEV_CA: "_s;
        // A file that exists but is a Python script, so the refusal has to come from its content.
        QTest::addRow("dev CA not PEM")
            << with([](auto& s) { s.devCa = tolvane::test::testSupportDir() + u"/h2_peer.py"_s; })
            << u"TOLVANE_DEV_CA: "_s;
    }
    void refusesAMalformedSetting() {
        QFETCH(BuildSettings, settings);
        QFETCH(QString, message);
        try {
            Endpoints::from(settings);
            QFAIL("a malformed setting was accepted");
        } catch (const std::invalid_argument& error) {
            // Just the prefix is held; the rest of the message may change freely and is printed
            // when the check fails.
            QVERIFY2(QString::fromUtf8(error.what()).startsWith(message), error.what());
        }
    }

    void acceptsIpv6HostsAndTwoPins_data() {
        QTest::addColumn<BuildSettings>("settings");
        // Adjacent literals join into one string; the ';' that ends the first is the separator
        // between the pins.
        const QString pins = u"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;"
                             "mlaMcnRZ7QDj8rZwfjwBq0Mv3uXRQX6ymjSyUAWXP/8="_s;
        QTest::addRow("IPv6 loopback with a port")
            << BuildSettings{u"[::1]:8443"_s, u"[::1]:53"_s, {}, {}, {}};
        QTest::addRow("IPv6 without a port")
            << BuildSettings{u"[2001:db8::1]"_s, u"127.0.0.1:53;[2001:db8::53]:53"_s, {}, {}, {}};
        // The members are filled by position and pins has to land in pinnedKeys, the fourth. They
        // are all strings, so reordering BuildSettings would still compile and put values in the
        // wrong setting.
        QTest::addRow("two pins") << BuildSettings{u"login.example.com"_s, u"127.0.0.1:53"_s, {}, pins, {}};
        // As CMake takes them: ',' between targets as well as ';'.
        QTest::addRow("probe targets separated by ','")
            << BuildSettings{u"login.example.com"_s, u"127.0.0.1:18998,127.0.0.1:18997"_s, {}, {}, {}};
    }
    void acceptsIpv6HostsAndTwoPins() {
        QFETCH(BuildSettings, settings);
        const auto endpoints = Endpoints::from(settings);
        QCOMPARE(endpoints.loginHost, settings.loginHost);
        // A row has either no pins or the pair above, hence 0 or 2.
        QCOMPARE(endpoints.pinnedKeys.size(), settings.pinnedKeys.isEmpty() ? 0 : 2);
        QVERIFY(LoginDataSourceImpl::endpointOf(endpoints.loginHost).isValid());
    }

    void theCompiledInSettingsAreValid() {
        const auto endpoints = Endpoints::from(BuildSettings::compiledIn());
        // Compares counts with the build's own target list, so a build configured with more
        // targets still passes.
        QCOMPARE(endpoints.probeTargets.size(),
                 parseProbeTargets(QStringLiteral(TOLVANE_PROBE_TARGETS)).size());
        QCOMPARE(endpoints.probeTimeout, TcpConnectivityChecker::kDefaultTimeout);
        // Fixes the default itself at 10 s; the line above would still hold if the constant
        // changed.
        QCOMPARE(endpoints.probeTimeout, std::chrono::milliseconds(10'000));
        QCOMPARE(LoginDataSourceImpl::endpointOf(endpoints.loginHost).path(), u"/quarnel/login.php");
    }
};

QTEST_GUILESS_MAIN(TestEndpoints)
#include "test_endpoints.moc"
