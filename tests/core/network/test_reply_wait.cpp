/*
 * Scripts a network reply with timers and checks how and when a wait on it ends. Each case builds
 * a reply, queues its signals on the event loop, then blocks in awaitBlocking, whose event loop
 * delivers them, and compares the ending. The data-driven cases pair a _data function, which
 * supplies rows, with the function of the same name that fetches them. Timers and signals must be
 * set up before the blocking call, since nothing after it runs until the wait has ended. The last
 * case applies the same deadline idea to a future instead of a reply.
 */
#include "core/await_blocking.h"
#include "core/network/reply_wait.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QPromise>
#include <QTest>
#include <QTimer>

using namespace tolvane;
using namespace std::chrono_literals;

// Lets the enum travel in the QVariant behind a test-data column, as addColumn and QFETCH need
// below.
Q_DECLARE_METATYPE(tolvane::ReplyEnding)

namespace {

// A reply whose progress and end the test scripts.
class ScriptedReply final : public QNetworkReply {
public:
    void finish() {
        // The flag goes first, so a slot on finished() sees isFinished() true. It is also all that
        // a wait started after the emission can find.
        setFinished(true);
        emit finished();
    }
    void progress(qint64 received, qint64 total) { emit downloadProgress(received, total); }
    void hear() { emit metaDataChanged(); }
    // Pure virtual in the base. Doing nothing means an abort emits no finished(), so only the
    // script ends the reply.
    void abort() override {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

} // namespace

class TestReplyWait : public QObject {
    Q_OBJECT

private slots:
    void endsAtTheFirstBoundCrossed_data() {
        QTest::addColumn<int>("finishAfter");        // ms; -1: never
        QTest::addColumn<QList<qint64>>("progress"); // (received, total) pairs, 10 ms apart
        QTest::addColumn<int>("ending");
        QTest::addRow("finishes in time") << 20 << QList<qint64>{} << int(ReplyEnding::Finished);
        QTest::addRow("never finishes") << -1 << QList<qint64>{} << int(ReplyEnding::TotalTime);
        QTest::addRow("finishes too late") << 400 << QList<qint64>{} << int(ReplyEnding::TotalTime);
        // -1 is Qt's unknown total, so only the received count can cross the bound of 100: 50
        // passes at 10 ms, 101 ends the wait at 20 ms.
        QTest::addRow("received past the bound")
            << -1 << QList<qint64>{50, -1, 101, -1} << int(ReplyEnding::TooLarge);
        // Nothing has been received, yet an announced total of 101 is enough.
        QTest::addRow("announced past the bound")
            << -1 << QList<qint64>{0, 101} << int(ReplyEnding::TooLarge);
        // The bound is inclusive: 100 of 100 at 10 ms lets the wait go on to the finish at 60 ms.
        QTest::addRow("exactly the bound, then finished")
            << 60 << QList<qint64>{100, 100} << int(ReplyEnding::Finished);
    }
    void endsAtTheFirstBoundCrossed() {
        QFETCH(int, finishAfter);
        QFETCH(QList<qint64>, progress);
        QFETCH(int, ending);
        ScriptedReply reply;
        for (qsizetype i = 0; i + 1 < progress.size(); i += 2) {
            // Pair i = 0 fires at 10 ms, i = 2 at 20 ms. With the reply as context, timers still
            // pending when it is destroyed never fire.
            QTimer::singleShot(int(10 * (i / 2 + 1)), &reply,
                               [&reply, r = progress[i], t = progress[i + 1]] { reply.progress(r, t); });
        }
        if (finishAfter >= 0) {
            QTimer::singleShot(finishAfter, &reply, [&reply] { reply.finish(); });
        }
        QCOMPARE(int(awaitBlocking(finishedOrLimit(&reply, QDeadlineTimer(200ms), 100))), ending);
    }

    void aFinishedReplyIsNotWaitedFor() {
        ScriptedReply reply;
        reply.finish();
        // The deadline has already expired, so this also fixes the precedence: finished wins over
        // out of time.
        QCOMPARE(awaitBlocking(finishedOrLimit(&reply, QDeadlineTimer(0ms), 100)), ReplyEnding::Finished);
    }

    // The reply may be deleted as soon as the wait ends: it never ends inside the reply's own emission.
    void theReplyMayBeDeletedWhenTheWaitEnds() {
        auto* reply = new ScriptedReply;
        QTimer::singleShot(10, reply, [reply] {
            reply->progress(1000, -1);
            reply->progress(2000, -1); // still inside the reply's emissions: the wait has not resumed yet
        });
        QCOMPARE(awaitBlocking(finishedOrLimit(reply, QDeadlineTimer(1s), 100)), ReplyEnding::TooLarge);
        delete reply;
    }

    // What the watch of the connection under a reply sees ends the wait too: the transport's evidence that
    // the request never arrived (looked at from 1 s on, until a byte of an answer comes), or a network change
    // with nothing heard soon after it.
    void aWatchedReplyEndsAsTheConnectionShows_data() {
        QTest::addColumn<int>("undeliveredFrom"); // ms from the start; -1: never
        QTest::addColumn<int>("heardAt");         // ms; -1: never
        QTest::addColumn<int>("changeAt");        // ms; -1: never
        QTest::addColumn<int>("finishAt");        // ms; -1: never
        QTest::addColumn<ReplyEnding>("ending");
        QTest::addColumn<int>("endsAt");
        QTest::addRow("undelivered at the first look")
            << 0 << -1 << -1 << -1 << ReplyEnding::Undelivered << 1000;
        // The look at 1000 ms still finds nothing, since the evidence starts at 1300 ms; a later
        // look, at about 1500 ms, finds it.
        QTest::addRow("undelivered at a later look")
            << 1300 << -1 << -1 << -1 << ReplyEnding::Undelivered << 1500;
        QTest::addRow("slow, and live") << -1 << -1 << -1 << 1800 << ReplyEnding::Finished << 1800;
        QTest::addRow("an answer began: never sent again")
            << 0 << 500 << -1 << 1800 << ReplyEnding::Finished << 1800;
        QTest::addRow("nothing after a change") << -1 << -1 << 200 << -1 << ReplyEnding::Stranded << 700;
        // Hearing at 100 ms does not count for a change at 200 ms, so the 500 ms of grace run out
        // at 700 ms.
        QTest::addRow("heard before the change only")
            << -1 << 100 << 200 << -1 << ReplyEnding::Stranded << 700;
        // 400 ms lies between the change and 700 ms, which lifts the limit and lets the finish at
        // 1200 ms come.
        QTest::addRow("heard after the change") << -1 << 400 << 200 << 1200 << ReplyEnding::Finished << 1200;
    }
    void aWatchedReplyEndsAsTheConnectionShows() {
        QFETCH(int, undeliveredFrom);
        QFETCH(int, heardAt);
        QFETCH(int, changeAt);
        QFETCH(int, finishAt);
        QFETCH(ReplyEnding, ending);
        QFETCH(int, endsAt);
        ScriptedReply reply;
        QElapsedTimer clock;
        clock.start();
        ReplyWatch watch([&] { return undeliveredFrom >= 0 && clock.elapsed() >= undeliveredFrom; });
        const auto at = [&](int ms, auto what) {
            if (ms >= 0) {
                QTimer::singleShot(ms, &reply, what);
            }
        };
        at(heardAt, [&] { reply.hear(); });
        at(changeAt, [&] { watch.networkChanged(500ms); });
        at(finishAt, [&] { reply.finish(); });
        // The 3 s deadline lies beyond every row's endsAt, so the total time cannot be what ends a
        // correct wait.
        QCOMPARE(awaitBlocking(finishedOrLimit(&reply, QDeadlineTimer(3s), 100, &watch)), ending);
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= endsAt - 10 && took <= endsAt + 150, qPrintable(QString::number(took)));
        // What was heard stays recorded after the wait, even where the ending was Stranded.
        QCOMPARE(watch.heard(), heardAt >= 0);
        watch.networkChanged(1ms); // no wait runs: nothing happens
    }

    void aLookupIsKnownOnlyWithinTheDeadline_data() {
        QTest::addColumn<int>("answerAfter"); // ms; -1: never
        QTest::addColumn<bool>("known");
        QTest::addRow("already known") << 0 << true;
        QTest::addRow("known in time") << 20 << true;
        QTest::addRow("known too late") << 400 << false;
        QTest::addRow("never known") << -1 << false;
    }
    void aLookupIsKnownOnlyWithinTheDeadline() {
        QFETCH(int, answerAfter);
        QFETCH(bool, known);
        QPromise<void> promise;
        promise.start();
        // Declared after the promise and so destroyed before it: a timeout still pending at 400 ms
        // cannot reach a dead promise.
        QTimer answer;
        answer.setSingleShot(true);
        connect(&answer, &QTimer::timeout, this, [&promise] { promise.finish(); });
        if (answerAfter == 0) {
            promise.finish();
        } else if (answerAfter > 0) {
            answer.start(answerAfter);
        }
        QCOMPARE(awaitBlocking(knownBefore(promise.future(), QDeadlineTimer(200ms))), known);
        // Completes the future in the rows where the deadline came first; where it is already
        // finished, this does nothing.
        promise.finish();
    }
};

QTEST_GUILESS_MAIN(TestReplyWait)
#include "test_reply_wait.moc"
