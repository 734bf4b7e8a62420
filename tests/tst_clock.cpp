#include "Clock.h"
#include "VirtualTicks.h"

#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

class CountingClock : public TClock {
public:
    using TClock::TClock;
    void Suspend() override { ++suspends; TClock::Suspend(); }
    void Resume() override { ++resumes; TClock::Resume(); }
    int suspends = 0;
    int resumes = 0;
};

// A clock on virtual time that records the virtual time of each tick it hands over.
struct Rig {
    explicit Rig(uint32_t start = 100000) : ticks(start), clock(new TClock(true, ticks))
    {
        clock->SetOnTick([this](TClock *sender) {
            QCOMPARE_EQ(sender, clock.get());
            at.push_back(ticks.Now());
        });
    }
    ~Rig()
    {
        ticks.FreeRun();
        clock.reset();
    }
    // Releases the clock for the first time; returns once the worker has
    // taken its first stamp and begun its sleep.
    uint32_t begin()
    {
        const uint32_t start = ticks.Now();
        clock->Resume();
        return ticks.WaitForSleeps(1) ? start : 0;
    }
    // Moves time to `offset` after `origin` and checks whether a tick is
    // handed over there; returns once the worker sleeps again.
    bool tickAt(uint32_t origin, uint32_t offset)
    {
        const int sleeps = ticks.Sleeps();
        ticks.Set(origin + offset);
        const size_t before = at.size();
        if (!QTest::qWaitFor([&] { return at.size() > before; }))
            return false;
        return at.back() == origin + offset && ticks.WaitForSleeps(sleeps + 1);
    }
    // Moves time to `offset` after `origin` and checks that the worker is
    // spinning there without having ticked.
    bool quietAt(uint32_t origin, uint32_t offset)
    {
        ticks.Set(origin + offset);
        const size_t before = at.size();
        const bool spinning = ticks.WaitForReads(2);
        QCoreApplication::processEvents();
        return spinning && at.size() == before;
    }
    VirtualTicks ticks;
    std::unique_ptr<TClock> clock;
    std::vector<uint32_t> at;
};

} // namespace

class ClockTest : public QObject {
    Q_OBJECT
private slots:
    void newClockIsHeldAtSixty();
    void interval_data();
    void interval();
    void unchangedValuesTakeNoPause();
    void setIntervalKeepsRunningOrPaused();
    void firstTicksComeOneIntervalPlusOneApart_data();
    void firstTicksComeOneIntervalPlusOneApart();
    void pausesNest();
    void intervalOneTicksAfterTwoMilliseconds();
    void tickCountWrapAround();
    void keepsTimeWithoutHandler();
    void pauseEndingBeforeOrAfterDueTick_data();
    void pauseEndingBeforeOrAfterDueTick();
    void tickReachingUiDuringPauseIsDropped();
    void tempoChangeAppliesToBeatInProgress();
    void tickCarriesItsInstant();
};

void ClockTest::newClockIsHeldAtSixty()
{
    Rig rig;
    QCOMPARE(rig.clock->Tempo(), 60);
    QCOMPARE(rig.clock->Interval(), 1000);
    QVERIFY(rig.clock->Suspended());
    rig.ticks.Advance(5000);
    QTest::qWait(20);
    QVERIFY(rig.at.empty());
    QVERIFY(!rig.ticks.WaitForReads(1, 50)); // the worker has not even begun
}

void ClockTest::interval_data()
{
    QTest::addColumn<int>("bpm");
    QTest::addColumn<int>("ms");
    QTest::newRow("40") << 40 << 1500;
    QTest::newRow("96") << 96 << 625;
    QTest::newRow("120") << 120 << 500;
    QTest::newRow("208") << 208 << 288;
    QTest::newRow("remainder dropped") << 127 << 472;
}

void ClockTest::interval()
{
    QFETCH(int, bpm);
    QFETCH(int, ms);
    VirtualTicks ticks;
    TClock clock(true, ticks);
    clock.SetTempo(bpm);
    QCOMPARE(clock.Tempo(), bpm);
    QCOMPARE(clock.Interval(), ms);
}

void ClockTest::unchangedValuesTakeNoPause()
{
    VirtualTicks ticks;
    CountingClock clock(true, ticks);
    clock.SetTempo(60);
    clock.SetInterval(1000);
    QCOMPARE(clock.suspends, 0);
    QCOMPARE(clock.resumes, 0);
    clock.SetTempo(96);
    QCOMPARE(clock.suspends, 1);
    QCOMPARE(clock.resumes, 1);
}

void ClockTest::setIntervalKeepsRunningOrPaused()
{
    Rig rig;
    rig.clock->SetInterval(500);
    QVERIFY(rig.clock->Suspended());
    const uint32_t start = rig.begin();
    rig.clock->SetInterval(400);
    QVERIFY(!rig.clock->Suspended());
    QVERIFY(rig.tickAt(start, 401));
}

void ClockTest::firstTicksComeOneIntervalPlusOneApart_data()
{
    QTest::addColumn<int>("bpm");
    QTest::newRow("96") << 96;
    QTest::newRow("208") << 208;
    QTest::newRow("40") << 40;
}

void ClockTest::firstTicksComeOneIntervalPlusOneApart()
{
    QFETCH(int, bpm);
    Rig rig;
    rig.clock->SetTempo(bpm);
    const uint32_t period = uint32_t(rig.clock->Interval()) + 1;
    const uint32_t start = rig.begin();
    for (uint32_t beat = 1; beat <= 3; ++beat) {
        QVERIFY(rig.quietAt(start, beat * period - 1));
        QVERIFY(rig.tickAt(start, beat * period));
    }
}

void ClockTest::pausesNest()
{
    Rig rig;
    const uint32_t start = rig.begin();
    rig.clock->Suspend();
    rig.clock->Suspend();
    rig.clock->Resume();
    QVERIFY(rig.clock->Suspended());
    rig.ticks.Set(start + 5000);
    QTest::qWait(20);
    QVERIFY(rig.at.empty());
    rig.clock->Resume();
    QVERIFY(!rig.clock->Suspended());
    rig.clock->Resume(); // one too many changes nothing
    QVERIFY(!rig.clock->Suspended());
    QTRY_COMPARE(rig.at.size(), size_t(1));
    rig.clock->Suspend();
    QVERIFY(rig.clock->Suspended());
}

void ClockTest::intervalOneTicksAfterTwoMilliseconds()
{
    Rig rig;
    rig.clock->SetInterval(1);
    const uint32_t start = rig.begin();
    QVERIFY(rig.quietAt(start, 1));
    QVERIFY(rig.tickAt(start, 2));
    QVERIFY(rig.quietAt(start, 3));
    QVERIFY(rig.tickAt(start, 4));
}

void ClockTest::tickCountWrapAround()
{
    const uint32_t start = 0xFFFFFFFFu - 700;
    Rig rig(start);
    rig.clock->SetTempo(96);
    QCOMPARE(rig.begin(), start);
    QVERIFY(rig.tickAt(start, 626)); // before the wrap
    QVERIFY(rig.quietAt(start, 1251)); // the count has wrapped to a small number
    QVERIFY(rig.tickAt(start, 1252));
    QVERIFY(rig.tickAt(start, 1878));
}

void ClockTest::keepsTimeWithoutHandler()
{
    Rig rig;
    auto handler = rig.clock->OnTick();
    rig.clock->SetOnTick(nullptr);
    const uint32_t start = rig.begin();
    rig.ticks.Set(start + 1001);
    QVERIFY(rig.ticks.WaitForReads(1));
    QTest::qWait(20); // lets the worker reach its next sleep
    rig.clock->Suspend();
    rig.clock->SetOnTick(handler);
    rig.clock->Resume();
    // Counted from the silent tick at 1001, not from the start.
    QVERIFY(rig.quietAt(start, 2001));
    QVERIFY(rig.tickAt(start, 2002));
    QCOMPARE(rig.at.size(), size_t(1));
}

void ClockTest::pauseEndingBeforeOrAfterDueTick_data()
{
    QTest::addColumn<uint32_t>("resumeAt");
    QTest::addColumn<uint32_t>("nextTick");
    // First tick at 626, paused at 700; the next is due at 1252.
    QTest::newRow("released before due: schedule kept") << 1000u << 1252u;
    QTest::newRow("released after due: ticks at once") << 1400u << 1400u;
}

void ClockTest::pauseEndingBeforeOrAfterDueTick()
{
    QFETCH(uint32_t, resumeAt);
    QFETCH(uint32_t, nextTick);
    Rig rig;
    rig.clock->SetTempo(96);
    const uint32_t start = rig.begin();
    QVERIFY(rig.tickAt(start, 626));
    rig.ticks.Set(start + 700);
    rig.clock->Suspend();
    rig.ticks.Set(start + resumeAt);
    QTest::qWait(20);
    QCOMPARE(rig.at.size(), size_t(1));
    rig.clock->Resume();
    if (nextTick > resumeAt)
        QVERIFY(rig.quietAt(start, nextTick - 1));
    QVERIFY(rig.tickAt(start, nextTick));
    QVERIFY(rig.quietAt(start, nextTick + 625));
    QVERIFY(rig.tickAt(start, nextTick + 626));
}

void ClockTest::tickReachingUiDuringPauseIsDropped()
{
    Rig rig;
    rig.clock->SetTempo(96);
    const uint32_t start = rig.begin();
    rig.ticks.Set(start + 626);
    QVERIFY(rig.ticks.WaitForReads(1));
    QThread::msleep(20); // the worker hands the tick over; the UI thread has not looked yet
    rig.clock->Suspend();
    QTest::qWait(20);
    QVERIFY(rig.at.empty());
    rig.clock->Resume();
    QVERIFY(rig.quietAt(start, 1251));
    QVERIFY(rig.tickAt(start, 1252));
}

void ClockTest::tempoChangeAppliesToBeatInProgress()
{
    Rig rig;
    rig.clock->SetTempo(60);
    const uint32_t start = rig.begin();
    QVERIFY(rig.quietAt(start, 900)); // past the sleep of 750, spinning
    rig.clock->SetTempo(120);
    QVERIFY(rig.tickAt(start, 901)); // more than 500 since the start
}

void ClockTest::tickCarriesItsInstant()
{
    Rig rig;
    int64_t instant = -2;
    rig.clock->SetOnTick([&](TClock *sender) { instant = sender->TickInstant(); });
    const int64_t startNs = rig.ticks.NowNs();
    rig.begin();
    rig.ticks.Advance(1001);
    QTRY_VERIFY(instant != -2);
    QCOMPARE(instant, startNs + 1001 * int64_t(1000000));
}

QTEST_MAIN(ClockTest)
#include "tst_clock.moc"
