#include "service_log.h"

#include <QTest>

#include <sstream>
#include <streambuf>

using namespace login_service;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

/// A stream whose writes fail while full is set, as on a disk that is full, and work again once it is not.
class FillingBuffer final : public std::stringbuf {
public:
    bool full = false;

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return full ? 0 : std::stringbuf::xsputn(text, count);
    }
    int_type overflow(int_type c) override { return full ? traits_type::eof() : std::stringbuf::overflow(c); }
};

QStringList linesOf(const std::string& text) {
    QStringList lines = QString::fromStdString(text).split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : lines) {
        line = line.section(u' ', 1); // without its time
    }
    return lines;
}

} // namespace

// The service's log: what a client can make it write is bounded, and a failed write silences nothing for
// good.
class TestServiceLog : public QObject {
    Q_OBJECT

    ServiceLog::Steady::time_point m_now{};

private slots:
    // A client's lines, one a second at most: the next one written tells how many were left out. Other
    // clients and the service's own notes are written whatever one client does.
    void aClientsLinesAreOneASecond() {
        std::ostringstream out;
        ServiceLog log(out, [this] { return m_now; });
        for (int i = 0; i < 1000; ++i) {
            log.request("10.0.0.1", "line " + std::to_string(i));
        }
        log.request("10.0.0.2", "another client");
        log.note("a note");
        m_now += 1s;
        log.request("10.0.0.1", "a second later");
        QCOMPARE(linesOf(out.str()),
                 (QStringList{u"line 0"_s, u"another client"_s, u"a note"_s,
                              u"a second later (and 999 more from 10.0.0.1 not logged)"_s}));
    }

    // Clients past what is kept: their lines are still bounded, and counted.
    void clientsPastWhatIsKeptAreCountedTogether() {
        std::ostringstream out;
        ServiceLog log(
            out, [this] { return m_now; }, 2);
        for (int i = 0; i < 5; ++i) {
            log.request("10.0.1." + std::to_string(i), "from " + std::to_string(i));
        }
        m_now += 1s;
        log.request("10.0.1.9", "later");
        QCOMPARE(linesOf(out.str()), (QStringList{u"from 0"_s, u"from 1"_s,
                                                  u"later (and 3 more from other clients not logged)"_s}));
    }

    // A write that fails (a full disk): the entry is lost, and the next one is written, after a line that
    // says how many were lost.
    void aLogThatFailsOnceRecordsTheNextEntry() {
        FillingBuffer buffer;
        std::ostream out(&buffer);
        ServiceLog log(out, [this] { return m_now; });
        log.note("before");
        buffer.full = true;
        log.note("lost");
        log.request("10.0.2.1", "lost too");
        buffer.full = false;
        m_now += 1s;
        log.request("10.0.2.1", "after");
        QCOMPARE(
            linesOf(buffer.str()),
            (QStringList{u"before"_s, u"2 log entries before this one could not be written"_s, u"after"_s}));
    }
};

QTEST_GUILESS_MAIN(TestServiceLog)
#include "test_service_log.moc"
