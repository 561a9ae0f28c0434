#include "core/network/proxy_rules.h"

#include <QMap>
#include <QTest>

using namespace tolvane;
using namespace Qt::StringLiterals;

using Environment = QMap<QByteArray, QByteArray>;
Q_DECLARE_METATYPE(Environment)

namespace {

QString describe(const std::optional<QList<QNetworkProxy>>& proxies) {
    if (!proxies) {
        return u"system"_s;
    }
    const QNetworkProxy& proxy = proxies->first();
    switch (proxy.type()) {
    case QNetworkProxy::NoProxy:
        return u"direct"_s;
    case QNetworkProxy::HttpProxy:
        return proxy.hostName().isEmpty()
                   ? u"unusable"_s
                   : u"http %1:%2 %3"_s.arg(proxy.hostName()).arg(proxy.port()).arg(proxy.user());
    case QNetworkProxy::Socks5Proxy:
        return u"socks5 %1:%2"_s.arg(proxy.hostName()).arg(proxy.port());
    default:
        return u"other"_s;
    }
}

} // namespace

// The environment's proxy variables, read as curl reads them: a table of variables and what they give.
class TestProxyRules : public QObject {
    Q_OBJECT

private slots:
    void readsTheEnvironmentAsCurlDoes_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<QString>("proxy");
        const QString https = u"https://login.example.com/quarnel/login.php"_s;
        QTest::addRow("nothing set: the platform's settings") << https << Environment{} << u"system"_s;
        QTest::addRow("a connection prepared ahead goes the same way")
            << u"preconnect-https://login.example.com:443"_s << Environment{{"https_proxy", "a:1"}}
            << u"http a:1 "_s;
        QTest::addRow("https_proxy") << https << Environment{{"https_proxy", "http://proxy.lan:3128"}}
                                     << u"http proxy.lan:3128 "_s;
        QTest::addRow("HTTPS_PROXY") << https << Environment{{"HTTPS_PROXY", "proxy.lan:8080"}}
                                     << u"http proxy.lan:8080 "_s;
        QTest::addRow("lower case first")
            << https << Environment{{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}} << u"http a:1 "_s;
        QTest::addRow("no scheme, no port: http on 1080")
            << https << Environment{{"https_proxy", "proxy.lan"}} << u"http proxy.lan:1080 "_s;
        QTest::addRow("credentials in the URL")
            << https << Environment{{"https_proxy", "http://me:p%40ss@proxy.lan:3128"}}
            << u"http proxy.lan:3128 me"_s;
        // Named alone, it must not reach the platform either, whose fallback would send https through it.
        QTest::addRow("http_proxy is not for https")
            << https << Environment{{"http_proxy", "a:1"}} << u"direct"_s;
        QTest::addRow("http_proxy is for http")
            << u"http://login.example.com/"_s << Environment{{"http_proxy", "a:1"}} << u"http a:1 "_s;
        QTest::addRow("a prepared connection with http_proxy alone")
            << u"preconnect-https://login.example.com:443"_s << Environment{{"http_proxy", "a:1"}}
            << u"direct"_s;
        QTest::addRow("all_proxy") << https << Environment{{"all_proxy", "socks5h://s.lan"}}
                                   << u"socks5 s.lan:1080"_s;
        QTest::addRow("ALL_PROXY after https_proxy")
            << https << Environment{{"https_proxy", "a:1"}, {"ALL_PROXY", "b:2"}} << u"http a:1 "_s;
        QTest::addRow("an HTTPS proxy is refused, not bypassed")
            << https << Environment{{"https_proxy", "https://proxy.lan:443"}} << u"unusable"_s;
        const Environment proxied{{"https_proxy", "a:1"}};
        const auto noProxy = [&](const QByteArray& list) {
            Environment environment = proxied;
            environment.insert("no_proxy", list);
            return environment;
        };
        QTest::addRow("no_proxy names the host") << https << noProxy("login.example.com") << u"direct"_s;
        QTest::addRow("no_proxy names a parent domain") << https << noProxy("example.com") << u"direct"_s;
        QTest::addRow("no_proxy with a leading dot") << https << noProxy(".example.com") << u"direct"_s;
        QTest::addRow("no_proxy in capitals, among others")
            << https << noProxy("intranet, EXAMPLE.COM ") << u"direct"_s;
        QTest::addRow("NO_PROXY") << https << Environment{{"https_proxy", "a:1"}, {"NO_PROXY", "example.com"}}
                                  << u"direct"_s;
        QTest::addRow("no_proxy star") << https << noProxy("*") << u"direct"_s;
        QTest::addRow("no_proxy a suffix that is no domain")
            << https << noProxy("ample.com") << u"http a:1 "_s;
        QTest::addRow("no_proxy another host") << https << noProxy("other.example.com") << u"http a:1 "_s;
        QTest::addRow("no_proxy an address")
            << u"https://127.0.0.1:8443/"_s << noProxy("localhost,127.0.0.1") << u"direct"_s;
        QTest::addRow("no_proxy an address range")
            << u"https://127.1.2.3/"_s << noProxy("127.0.0.0/8") << u"direct"_s;
        QTest::addRow("no_proxy an IPv6 address")
            << u"https://[::1]:8443/"_s << noProxy("[::1]") << u"direct"_s;
        QTest::addRow("no_proxy a name does not name an address")
            << u"https://127.0.0.1/"_s << noProxy("0.0.1") << u"http a:1 "_s;
    }
    void readsTheEnvironmentAsCurlDoes() {
        QFETCH(QString, url);
        QFETCH(Environment, environment);
        QFETCH(QString, proxy);
        const auto read = [&](const char* name) { return environment.value(name); };
        QCOMPARE(describe(environmentProxyFor(QUrl(url), read)), proxy);
    }
};

QTEST_GUILESS_MAIN(TestProxyRules)
#include "test_proxy_rules.moc"
