#include "Clock.h"
#include "VirtualTicks.h"

#include <QThread>
#include <QtTest>

#include <chrono>
#include <future>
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
            instants.push_back(sender->TickInstant());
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
    // Moves time to `offset` after `origin` and checks that the worker, having
    // read the time at most once, waits there for a later tick without having ticked.
    bool quietAt(uint32_t origin, uint32_t offset)
    {
        ticks.Set(origin + offset);
        const size_t before = at.size();
        const bool waiting = QTest::qWaitFor([&] { return awaited() >= 0; });
        QCoreApplication::processEvents();
        return waiting && ticks.ReadsSinceChange() <= 1 && at.size() == before;
    }
    // The tick the worker waits for, when it is still to come; else -1.
    int64_t awaited()
    {
        const int64_t tick = ticks.AwaitedTick();
        return tick >= 0 && int32_t(uint32_t(tick) - ticks.Now()) > 0 ? tick : -1;
    }
    // Waits, without handling events, until the worker holds a tick for the UI thread.
    bool handOffPending()
    {
        for (int i = 0; i < 5000 && !clock->HandOffPending(); ++i)
            QThread::msleep(1);
        return clock->HandOffPending();
    }
    // The virtual instant of `offset` after `origin`.
    int64_t instantAt(uint32_t origin, uint32_t offset) { return ticks.TickNs(origin + offset); }
    VirtualTicks ticks;
    std::unique_ptr<TClock> clock;
    std::vector<uint32_t> at;
    std::vector<int64_t> instants;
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
    void sleepsThreeQuartersThenWaitsForTheDueTick_data();
    void sleepsThreeQuartersThenWaitsForTheDueTick();
    void slowHandler_data();
    void slowHandler();
    void lateWakeUpCountsFromWhenTheTickFellDue();
    void systemTickWaitEnds();
};

void ClockTest::newClockIsHeldAtSixty()
{
    Rig rig;
    QCOMPARE(rig.clock->Tempo(), 60);
    QCOMPARE(rig.clock->Interval(), 1000);
    QVERIFY(rig.clock->Suspended());
    rig.ticks.Advance(5000);
    QCoreApplication::processEvents();
    QVERIFY(rig.at.empty());
    // The worker has not even begun: nothing read the time or slept.
    QCOMPARE(rig.ticks.ReadsSinceChange(), 0);
    QCOMPARE(rig.ticks.Sleeps(), 0);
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
    QVERIFY(QTest::qWaitFor([&] { return rig.clock->Holds() == 1; })); // held past its sleep
    QCoreApplication::processEvents();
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
    QVERIFY(rig.ticks.WaitForSleeps(2)); // the silent tick passed; the next sleep began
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
    // Released before its sleep ends, the worker is still asleep; after, it is held.
    if (resumeAt >= 626 + 468)
        QVERIFY(QTest::qWaitFor([&] { return rig.clock->Holds() == 1; }));
    QCoreApplication::processEvents();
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
    QVERIFY(rig.handOffPending()); // handed over; the UI thread has not looked yet
    rig.clock->Suspend();
    QVERIFY(QTest::qWaitFor([&] { return !rig.clock->HandOffPending(); }));
    QVERIFY(rig.at.empty());
    QVERIFY(rig.ticks.WaitForSleeps(2)); // the dropped tick counts: the next sleep began at 626
    rig.clock->Resume();
    QVERIFY(rig.quietAt(start, 1251));
    QVERIFY(rig.tickAt(start, 1252));
}

void ClockTest::tempoChangeAppliesToBeatInProgress()
{
    Rig rig;
    rig.clock->SetTempo(60);
    const uint32_t start = rig.begin();
    QVERIFY(rig.quietAt(start, 900)); // past the sleep of 750, waiting for 1001
    rig.clock->SetTempo(120);
    // More than 500 have passed since the start: the change ends the wait,
    // and the tick comes at once, with no time moving on.
    QTRY_COMPARE(rig.at.size(), size_t(1));
    QCOMPARE(rig.at.back(), start + 900);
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

void ClockTest::sleepsThreeQuartersThenWaitsForTheDueTick_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("sleep");
    QTest::newRow("96 bpm") << 625 << 468;
    QTest::newRow("208 bpm") << 288 << 216;
    QTest::newRow("40 bpm") << 1500 << 1125;
    QTest::newRow("60 bpm") << 1000 << 750;
    QTest::newRow("interval 1") << 1 << 0;
}

// Every sleep is three quarters of the interval; after it the worker reads
// the time once and waits for the tick that is due, and time passing inside
// that wait does not wake it.
void ClockTest::sleepsThreeQuartersThenWaitsForTheDueTick()
{
    QFETCH(int, interval);
    QFETCH(int, sleep);
    Rig rig;
    rig.clock->SetInterval(interval);
    const uint32_t period = uint32_t(interval) + 1;
    const uint32_t start = rig.begin();
    for (uint32_t beat = 1; beat <= 2; ++beat) {
        if (sleep + 1 < interval) {
            QVERIFY(rig.quietAt(start, (beat - 1) * period + uint32_t(sleep) + 1));
            QCOMPARE(rig.ticks.ReadsSinceChange(), 1);
            QCOMPARE(rig.awaited(), int64_t(start + beat * period));
            QVERIFY(rig.quietAt(start, beat * period - 1));
            QCOMPARE(rig.ticks.ReadsSinceChange(), 0);
        }
        QVERIFY(rig.tickAt(start, beat * period));
    }
    QCOMPARE(rig.ticks.SleepLengths(), std::vector<int>(3, sleep));
}

void ClockTest::slowHandler_data()
{
    QTest::addColumn<int>("handlerMs");
    QTest::addColumn<uint32_t>("secondTick");
    QTest::addColumn<bool>("waitsFirst"); // for the tick count, after its sleep
    // Each beat counts from the previous tick's stamp, not from the end of
    // the hand-off, while the UI thread takes less than a quarter interval.
    QTest::newRow("100 ms: on schedule") << 100 << 1252u << true;
    // Longer, and the next tick comes three quarters after the hand-off
    // returned, as the sleep ends, and counts from there.
    QTest::newRow("200 ms: three quarters after") << 200 << 626u + 200u + 468u << false;
}

void ClockTest::slowHandler()
{
    QFETCH(int, handlerMs);
    QFETCH(uint32_t, secondTick);
    QFETCH(bool, waitsFirst);
    Rig rig;
    rig.clock->SetTempo(96);
    auto handler = rig.clock->OnTick();
    rig.clock->SetOnTick([&](TClock *sender) {
        handler(sender);
        if (rig.at.size() == 1)
            rig.ticks.Sleep(handlerMs); // the UI thread's own time passes
    });
    const uint32_t start = rig.begin();
    QVERIFY(rig.tickAt(start, 626));
    if (waitsFirst)
        QVERIFY(rig.quietAt(start, secondTick - 1));
    QVERIFY(rig.tickAt(start, secondTick));
    QCOMPARE(rig.at.size(), size_t(2));
    QCOMPARE(rig.instants.back(), rig.instantAt(start, secondTick));
    QVERIFY(rig.quietAt(start, secondTick + 625));
    QVERIFY(rig.tickAt(start, secondTick + 626));
}

// A worker that waited for the tick but was woken 5 ms late (a busy machine)
// ticks with the instant it fell due, and the next beat follows 626 ms after it.
void ClockTest::lateWakeUpCountsFromWhenTheTickFellDue()
{
    Rig rig;
    rig.clock->SetTempo(96);
    const uint32_t start = rig.begin();
    QVERIFY(rig.quietAt(start, 625));
    rig.ticks.Set(start + 631);
    QVERIFY(QTest::qWaitFor([&] { return rig.at.size() == 1; }));
    QCOMPARE(rig.instants[0], rig.instantAt(start, 626));
    QVERIFY(rig.ticks.WaitForSleeps(2));
    QVERIFY(rig.quietAt(start, 1251));
    QVERIFY(rig.tickAt(start, 1252));
    QCOMPARE(rig.instants[1], rig.instantAt(start, 1252));
}

// The real tick source's wait: past ticks (also across the count's wrap)
// return at once, and an interrupt ends a wait, even one that began after
// it, a minute short of its tick. A wait that failed to end would hold the
// future for that minute; ten seconds is far beyond a thread's start.
void ClockTest::systemTickWaitEnds()
{
    platform::SystemTicks ticks;
    const auto ended = [](std::future<void> &wait) {
        return wait.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    // A quarter of the count's range back is still the past, wherever the
    // count stands against its wrap; half of it would be the future.
    const uint32_t now = ticks.GetTickCount();
    for (uint32_t past : {now, now - 1, now - 0x40000000u}) {
        auto wait = std::async(std::launch::async, [&] { ticks.SleepUntilTick(past); });
        QVERIFY(ended(wait));
    }
    ticks.InterruptTickWait();
    auto early = std::async(std::launch::async, [&] { ticks.SleepUntilTick(ticks.GetTickCount() + 60000); });
    QVERIFY(ended(early));
    std::atomic<bool> waiting{false};
    auto woken = std::async(std::launch::async, [&] {
        waiting = true;
        ticks.SleepUntilTick(ticks.GetTickCount() + 60000);
    });
    QTRY_VERIFY(waiting);
    ticks.InterruptTickWait();
    QVERIFY(ended(woken));
}

QTEST_MAIN(ClockTest)
#include "tst_clock.moc"
