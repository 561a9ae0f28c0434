#include "client_group.h"
#include "connection_slots.h"

#include <QStringList>
#include <QTest>

#include <chrono>
#include <string>
#include <vector>

using namespace login_service;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

std::vector<std::string> prefixesOf(const char* address) {
    return clientPrefixes(boost::asio::ip::make_address(address));
}

} // namespace

// Who holds the service's connections, and which one makes room for a new one.
class TestConnectionSlots : public QObject {
    Q_OBJECT

private slots:
    void clientsAreGroupedAsTheyAreAllotted_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("prefixes"); // widest first, the client's group last
        QTest::addRow("IPv4") << u"127.0.3.1"_s << QStringList{u"127.0.3.0/24"_s, u"127.0.3.1"_s};
        QTest::addRow("IPv6, its /64")
            << u"2001:db8:1:2:aaaa:bbbb:cccc:dddd"_s
            << QStringList{u"2001:db8:1::/48"_s, u"2001:db8:1::/56"_s, u"2001:db8:1:2::/64"_s};
        QTest::addRow("another IPv6 of that /64")
            << u"2001:db8:1:2::1"_s
            << QStringList{u"2001:db8:1::/48"_s, u"2001:db8:1::/56"_s, u"2001:db8:1:2::/64"_s};
        QTest::addRow("the next /56 of that /48")
            << u"2001:db8:1:1ff::1"_s
            << QStringList{u"2001:db8:1::/48"_s, u"2001:db8:1:100::/56"_s, u"2001:db8:1:1ff::/64"_s};
        QTest::addRow("loopback") << u"::1"_s << QStringList{u"::/48"_s, u"::/56"_s, u"::/64"_s};
        QTest::addRow("IPv4 mapped into IPv6")
            << u"::ffff:127.0.0.9"_s << QStringList{u"127.0.0.0/24"_s, u"127.0.0.9"_s};
    }
    void clientsAreGroupedAsTheyAreAllotted() {
        QFETCH(QString, address);
        QFETCH(QStringList, prefixes);
        QStringList found;
        for (const std::string& prefix : prefixesOf(address.toLatin1().constData())) {
            found.append(QString::fromStdString(prefix));
        }
        QCOMPARE(found, prefixes);
        QCOMPARE(found.last(),
                 QString::fromStdString(clientGroup(boost::asio::ip::make_address(address.toStdString()))));
    }

    // A crowd over many addresses of one network, each connection having sent a byte and stopped, fills the
    // service; a newcomer from elsewhere is in its handshake. Room for the next newcomer is made in the
    // crowd, not by closing the first newcomer; a request that is coming in time is never closed for it.
    void aCrowdGivesWayToNewcomers() {
        ConnectionSlots pool(8, 4);
        std::vector<std::string> closed;
        std::vector<ConnectionSlots::Slot> held;
        auto newcomer = pool.take(prefixesOf("10.9.9.1"));
        QVERIFY(newcomer);
        newcomer->idle([&closed] { closed.emplace_back("newcomer"); }); // in its handshake
        const auto past = std::chrono::steady_clock::now() - 1s;
        for (int i = 1; i <= 7; ++i) {
            const std::string address = "10.1.1." + std::to_string(i);
            auto slot = pool.take(prefixesOf(address.c_str()));
            QVERIFY(slot);
            slot->reading([&closed, address] { closed.push_back(address); }, past); // a byte, then nothing
            held.push_back(std::move(*slot));
        }
        auto second = pool.take(prefixesOf("10.9.8.1")); // at the cap in all
        QVERIFY(second);
        QCOMPARE(closed.size(), std::size_t{1});
        QCOMPARE(closed.front().substr(0, 7), "10.1.1.");
        // A request still coming in time is at work: with only those in the way, the newcomer makes room.
        for (auto& slot : held) {
            slot.reading([] { QFAIL("a request coming in time was closed"); },
                         std::chrono::steady_clock::now() + 1h);
        }
        QVERIFY(pool.take(prefixesOf("10.9.7.1")));
        QCOMPARE(closed.size(), std::size_t{2});
        QCOMPARE(closed.back(), "newcomer");
    }

    // At a client's cap, its connection idle for longest makes room; at the cap in all, an idle one of the
    // client that holds the most; a busy one never does.
    void anIdleConnectionMakesRoom() {
        ConnectionSlots pool(4, 2);
        std::vector<std::string> closed;
        std::vector<ConnectionSlots::Slot> held;
        const auto open = [&](const std::string& client, const std::string& name, bool idle) {
            auto slot = pool.take(client);
            if (slot && idle) {
                slot->idle([&closed, name] { closed.push_back(name); });
            }
            if (slot) {
                held.push_back(std::move(*slot));
            }
            return slot.has_value();
        };
        QVERIFY(open("10.0.0.1", "a1", true));
        QVERIFY(open("10.0.0.2", "b1", true));
        QVERIFY(open("10.0.0.1", "a2", true));
        QVERIFY(open("10.0.0.1", "a3", false)); // its client's cap: its oldest idle one goes
        QCOMPARE(closed, std::vector<std::string>{"a1"});
        QVERIFY(open("10.0.0.3", "c1", false));
        QVERIFY(open("10.0.0.4", "d1", false)); // the cap in all: 10.0.0.1 holds the most
        QCOMPARE(closed, (std::vector<std::string>{"a1", "a2"}));
        QCOMPARE(pool.open(), std::size_t{4});
        held.back().idle([&closed] { closed.emplace_back("d1"); });
        held.back().busy();                      // at work again: not to be closed
        QVERIFY(open("10.0.0.5", "e1", false));  // b1, the one idle left
        QVERIFY(!open("10.0.0.6", "f1", false)); // every one in the way is busy
        QCOMPARE(closed, (std::vector<std::string>{"a1", "a2", "b1"}));
        held.clear(); // those closed gave their slots back when they were closed, and only then
        QCOMPARE(pool.open(), std::size_t{0});
        QCOMPARE(pool.clients(), std::size_t{0});
    }

    // Many connections from one client, and from many: each cap holds, and every slot comes back however
    // its connection ends (here: its holder is destroyed, moved from or not).
    void connectionSlotsHoldBothCapsAndComeBack() {
        ConnectionSlots pool(5, 2);
        std::vector<ConnectionSlots::Slot> held;
        for (int i = 0; i < 3; ++i) {
            if (auto slot = pool.take("10.0.0.1")) {
                held.push_back(std::move(*slot));
            }
        }
        QCOMPARE(held.size(), std::size_t{2}); // the per-client cap
        for (const auto* client : {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}) {
            if (auto slot = pool.take(client)) {
                held.push_back(std::move(*slot));
            }
        }
        QCOMPARE(held.size(), std::size_t{5}); // the cap in all
        QCOMPARE(pool.open(), std::size_t{5});
        QVERIFY(!pool.take("10.0.0.9"));

        held.erase(held.begin()); // one of 10.0.0.1's ends
        QCOMPARE(pool.open(), std::size_t{4});
        QVERIFY(pool.take("10.0.0.1")); // taken, and given back as the optional goes
        QCOMPARE(pool.open(), std::size_t{4});
        held.clear();
        QCOMPARE(pool.open(), std::size_t{0});
        QCOMPARE(pool.clients(), std::size_t{0}); // nothing kept of a client once it holds none
    }
};

QTEST_GUILESS_MAIN(TestConnectionSlots)
#include "test_connection_slots.moc"
