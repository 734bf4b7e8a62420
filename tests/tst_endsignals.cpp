// The desktop's signals to end the program, raised at this very process.

#include "platform/session/EndSignals.h"

#include <QThread>
#include <QtTest>

#include <csignal>
#include <thread>

namespace {

volatile std::sig_atomic_t earlierHandlerRan = 0;

extern "C" void EarlierHandler(int)
{
    earlierHandlerRan = 1;
}

// Sets a signal's handler while it lives, and puts back the one before.
class Disposition {
public:
    Disposition(int signo, void (*handler)(int)) : signo_(signo)
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ok_ = sigaction(signo, &action, &previous_) == 0;
    }
    ~Disposition() { sigaction(signo_, &previous_, nullptr); }
    Disposition(const Disposition &) = delete;
    Disposition &operator=(const Disposition &) = delete;
    bool ok() const { return ok_; }

private:
    int signo_;
    bool ok_ = false;
    struct sigaction previous_ {};
};

void (*HandlerOf(int signo))(int)
{
    struct sigaction now {};
    sigaction(signo, nullptr, &now);
    return now.sa_handler;
}

} // namespace

class EndSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void received_data();
    void received();
    void ignoredStaysIgnored();
    void earlierHandlerBack_data();
    void earlierHandlerBack();
    void oneAtATime();
};

void EndSignalsTest::received_data()
{
    QTest::addColumn<QList<int>>("raised");
    QTest::addColumn<bool>("elsewhere"); // raised on a thread of its own, which the handler then runs on
    QTest::newRow("SIGTERM") << QList<int>{SIGTERM} << false;
    QTest::newRow("SIGHUP") << QList<int>{SIGHUP} << false;
    // A session's scope is sent both, one right after the other.
    QTest::newRow("SIGTERM then SIGHUP") << QList<int>{SIGTERM, SIGHUP} << false;
    QTest::newRow("SIGTERM on another thread") << QList<int>{SIGTERM} << true;
    QTest::newRow("SIGHUP then SIGTERM on another thread") << QList<int>{SIGHUP, SIGTERM} << true;
}

// Each signal arrives as Received on the UI thread, in order, once its event
// loop runs: the handler itself touches nothing of Qt's.
void EndSignalsTest::received()
{
    QFETCH(QList<int>, raised);
    QFETCH(bool, elsewhere);
    platform::EndSignals ends;
    QVERIFY(ends.Catches(SIGTERM));
    QVERIFY(ends.Catches(SIGHUP));
    QList<int> got;
    QList<bool> onUiThread;
    connect(&ends, &platform::EndSignals::Received, this, [&](int signo) {
        got << signo;
        onUiThread << (QThread::currentThread() == thread());
    });
    auto raiseAll = [&] {
        for (int signo : raised)
            raise(signo);
    };
    if (elsewhere)
        std::thread(raiseAll).join();
    else
        raiseAll();
    QCOMPARE(got, QList<int>());
    QTRY_COMPARE(got, raised);
    QCOMPARE(onUiThread, QList<bool>(raised.size(), true));
}

// Started under nohup, a closed terminal's SIGHUP does not end the program.
void EndSignalsTest::ignoredStaysIgnored()
{
    const Disposition ignored(SIGHUP, SIG_IGN);
    QVERIFY(ignored.ok());
    platform::EndSignals ends;
    QVERIFY(!ends.Catches(SIGHUP));
    QVERIFY(ends.Catches(SIGTERM));
    QVERIFY(HandlerOf(SIGHUP) == SIG_IGN);
    QList<int> got;
    connect(&ends, &platform::EndSignals::Received, this, [&](int signo) { got << signo; });
    raise(SIGHUP);
    raise(SIGTERM);
    QTRY_COMPARE(got, QList<int>{SIGTERM});
}

void EndSignalsTest::earlierHandlerBack_data()
{
    QTest::addColumn<int>("signo");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// Once the object goes, the handler from before it is in place again: after
// the loop, a second signal ends a program whose ending hangs.
void EndSignalsTest::earlierHandlerBack()
{
    QFETCH(int, signo);
    const Disposition earlier(signo, EarlierHandler);
    QVERIFY(earlier.ok());
    {
        platform::EndSignals ends;
        QVERIFY(HandlerOf(signo) != EarlierHandler);
    }
    QVERIFY(HandlerOf(signo) == EarlierHandler);
    earlierHandlerRan = 0;
    raise(signo);
    QCOMPARE(int(earlierHandlerRan), 1);
}

// The handler has one pipe to write to: a second object catches nothing,
// and its going leaves the first one working.
void EndSignalsTest::oneAtATime()
{
    platform::EndSignals first;
    QList<int> got;
    connect(&first, &platform::EndSignals::Received, this, [&](int signo) { got << signo; });
    {
        platform::EndSignals second;
        QVERIFY(!second.Catches(SIGTERM));
        QVERIFY(!second.Catches(SIGHUP));
        int seen = 0;
        connect(&second, &platform::EndSignals::Received, this, [&] { ++seen; });
        raise(SIGTERM);
        QTRY_COMPARE(got, QList<int>{SIGTERM});
        QCOMPARE(seen, 0);
    }
    raise(SIGHUP);
    QTRY_COMPARE(got, QList<int>({SIGTERM, SIGHUP}));
}

QTEST_GUILESS_MAIN(EndSignalsTest)
#include "tst_endsignals.moc"
