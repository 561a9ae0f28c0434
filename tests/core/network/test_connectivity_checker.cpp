/*
 * Runs the TCP connectivity check against loopback ports that accept, refuse or stay silent, and
 * compares both the verdict and the time taken. Data rows name the kinds of port as plain words;
 * target() maps them to the ports that init() sets up before a row runs. Further tests cover the
 * parsing of target lists, including the forms that must be refused, and probing over IPv6.
 */
#include "core/await_blocking.h"
#include "core/network/connectivity_checker.h"
#include "core/network/network_info.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tolvane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Has to be long enough to tell an immediate answer from a timed-out one: below, 350 ms or more
// counts as having waited and less than 400 ms as immediate, while 1200 ms is the ceiling for
// both.
constexpr auto kTimeout = 400ms;

/// A loopback port whose accept queue is full: a further connection attempt is never answered.
class SilentListener {
public:
    SilentListener() : m_listener(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 0) != 0) {
            qFatal("no loopback listener");
        }
        // The port was left at 0 for bind, so the system picked one. Reading the name back puts it
        // into address, which the fillers then connect to.
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Fill the queue; these are never accepted.
        for (int i = 0; i < 3; ++i) {
            // With a backlog of 0 Linux still queues one connection, so three attempts are more
            // than fit.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            // Non-blocking: the connect stays pending in the full queue, which is the point.
            (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(filler);
        }
        // Wait until the queue has taken what it holds: a filler becomes writable once connected. The
        // others stay pending for good, so waiting on each of them would only run out the poll's time.
        std::vector<pollfd> entries;
        for (const int fd : m_fillers) {
            entries.push_back({fd, POLLOUT, 0});
        }
        // A result of 0 means the 2 seconds ran out and -1 an error. Both abort the run, because a
        // probe might still be answered while the queue has room.
        if (::poll(entries.data(), entries.size(), 2000) < 1) {
            qFatal("no filler reached the loopback listener's queue");
        }
    }
    // The object owns raw descriptors that its destructor closes; a copy would close them a second
    // time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() {
        for (int fd : m_fillers) {
            ::close(fd);
        }
        ::close(m_listener);
    }
    [[nodiscard]] quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

// Finds a port without a listener by letting the system choose a free one and giving it up on
// return, so that a connect to it on loopback is refused at once instead of hanging.
quint16 refusingPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort(); // closed again when server goes
}

} // namespace

class TestConnectivityChecker : public QObject {
    Q_OBJECT

    std::unique_ptr<QTcpServer> m_accepting;
    std::unique_ptr<SilentListener> m_silent;
    quint16 m_refusing = 0;

    // Any word other than the two compared here ends up at the refusing port, so a new kind of
    // target needs its own branch.
    [[nodiscard]] ProbeTarget target(const QString& kind) const {
        const quint16 port = kind == u"accepting" ? m_accepting->serverPort()
                             : kind == u"silent"  ? m_silent->port()
                                                  : m_refusing;
        return {QHostAddress(QHostAddress::LocalHost), port};
    }

private slots:
    void init() {
        m_accepting = std::make_unique<QTcpServer>();
        QVERIFY(m_accepting->listen(QHostAddress::LocalHost, 0));
        m_silent = std::make_unique<SilentListener>();
        // Taken while the other two listeners still hold their ports, so the system cannot hand
        // out either of those numbers.
        m_refusing = refusingPort();
    }
    void cleanup() {
        m_accepting.reset();
        m_silent.reset();
    }

    void answersWhenEveryProbeHasEnded_data() {
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("waitsForTheTimeout");
        QTest::addRow("one accepting") << QStringList{"accepting"} << true << false;
        QTest::addRow("one refusing") << QStringList{"refusing"} << false << false;
        QTest::addRow("one silent") << QStringList{"silent"} << false << true;
        QTest::addRow("accepting among silent ones waits for them")
            << QStringList{"silent", "accepting", "silent"} << true << true;
        // The first probe answering yes does not end the check: every probe is waited for.
        QTest::addRow("accepting first, a silent one after")
            << QStringList{"accepting", "silent"} << true << true;
        QTest::addRow("accepting among refusing ones")
            << QStringList{"refusing", "refusing", "accepting"} << true << false;
        QTest::addRow("all fail") << QStringList{"refusing", "silent", "refusing"} << false << true;
        QTest::addRow("no targets") << QStringList{} << false << false;
    }
    void answersWhenEveryProbeHasEnded() {
        QFETCH(QStringList, targets);
        QFETCH(bool, connected);
        QFETCH(bool, waitsForTheTimeout);
        QList<ProbeTarget> probes;
        for (const auto& kind : targets) {
            probes.append(target(kind));
        }
        TcpConnectivityChecker checker(probes, kTimeout);
        // The checker lives on the stack, so the shared_ptr gets a deleter that does nothing. The
        // checker is declared first and therefore outlives networkInfo.
        NetworkInfoImpl networkInfo(std::shared_ptr<ConnectivityChecker>(&checker, [](auto*) {}));

        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(tolvane::awaitBlocking(networkInfo.isConnected()), connected);
        const auto took = std::chrono::milliseconds(elapsed.elapsed());
        if (waitsForTheTimeout) {
            // Qt's default coarse timers may fire up to 5 percent early, which is 20 ms for a 400
            // ms time-out; the 50 ms of slack covers that.
            QVERIFY2(took >= kTimeout - 50ms, "the answer waits for the probe that hangs");
        } else {
            QVERIFY2(took < kTimeout, "refused and accepted probes answer at once, not at the time-out");
        }
        QVERIFY2(took < kTimeout * 3, "the probes run together, each bounded by the time-out");
    }

    void parsesProbeTargets_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("targets"); // empty: refused
        QTest::addRow("two IPv4") << u"127.0.0.1:53;127.0.0.2:8443"_s
                                  << QStringList{"127.0.0.1 53", "127.0.0.2 8443"};
        QTest::addRow("IPv6 in brackets")
            << u"[::1]:53;[2001:db8::1]:853"_s << QStringList{"::1 53", "2001:db8::1 853"};
        QTest::addRow("a name") << u"localhost:53"_s << QStringList{};
        QTest::addRow("no port") << u"127.0.0.1"_s << QStringList{};
        // Without brackets nothing separates the port from the address: ::1:53 is itself a valid
        // IPv6 address.
        QTest::addRow("IPv6 without brackets") << u"::1:53"_s << QStringList{};
        QTest::addRow("IPv6 brackets without a port") << u"[::1]"_s << QStringList{};
        QTest::addRow("IPv4 in brackets") << u"[127.0.0.1]:53"_s << QStringList{};
        // One above 65535, the largest port; cut down to 16 bits it would silently become 0.
        QTest::addRow("port out of range") << u"[::1]:65536"_s << QStringList{};
    }
    void parsesProbeTargets() {
        QFETCH(QString, text);
        QFETCH(QStringList, targets);
        // Since an empty list stands for a refusal, a row cannot ask for a text that parses to no
        // targets.
        if (targets.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, parseProbeTargets(text));
            return;
        }
        QStringList parsed;
        for (const auto& target : parseProbeTargets(text)) {
            parsed.append(u"%1 %2"_s.arg(target.address.toString()).arg(target.port));
        }
        QCOMPARE(parsed, targets);
    }

    void probesAnIpv6Target() {
        QTcpServer accepting;
        QVERIFY(accepting.listen(QHostAddress::LocalHostIPv6, 0));
        const auto refusing = [] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHostIPv6, 0);
            return server.serverPort();
        }();
        TcpConnectivityChecker reachable(parseProbeTargets(u"[::1]:%1"_s.arg(accepting.serverPort())),
                                         kTimeout);
        QVERIFY(awaitBlocking(reachable.hasConnection()));
        TcpConnectivityChecker unreachable(parseProbeTargets(u"[::1]:%1"_s.arg(refusing)), kTimeout);
        QVERIFY(!awaitBlocking(unreachable.hasConnection()));
    }
};

QTEST_GUILESS_MAIN(TestConnectivityChecker)
#include "test_connectivity_checker.moc"
