#include "Clock.h"
#include "VirtualTicks.h"

#include <QThread>
#include <QtTest>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace {

constexpr int64_t NsPerMs = 1000000;

class CountingClock : public TClock {
public:
    using TClock::TClock;
    void Suspend() override { ++suspends; TClock::Suspend(); }
    void Resume() override { ++resumes; TClock::Resume(); }
    int suspends = 0;
    int resumes = 0;
};

// The k-th beat after `originNs` at `bpm`, exact to the nanosecond.
int64_t beatNs(int64_t originNs, int bpm, int64_t k) { return originNs + k * 60'000'000'000 / bpm; }
// The first millisecond of the virtual count at or after `ns`.
uint32_t msAtOrAfter(int64_t ns) { return uint32_t((ns + NsPerMs - 1) / NsPerMs); }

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
        startNs = ticks.NowNs();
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
    // Moves time to `offset` after `origin` and checks that the worker,
    // having read the time no more than twice, sleeps there until a later
    // instant without having ticked.
    bool quietAt(uint32_t origin, uint32_t offset)
    {
        ticks.Set(origin + offset);
        const size_t before = at.size();
        const bool waiting = QTest::qWaitFor([&] { return awaited() >= 0; });
        QCoreApplication::processEvents();
        return waiting && ticks.ReadsSinceChange() <= 2 && at.size() == before;
    }
    // The instant the worker sleeps until, when it is still to come; else -1.
    int64_t awaited()
    {
        const int64_t ns = ticks.AwaitedNs();
        return ns > ticks.NowNs() ? ns : -1;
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
    int64_t startNs = 0;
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
    void beatsComeExactlyOnePeriodApart_data();
    void beatsComeExactlyOnePeriodApart();
    void pausesNest();
    void intervalOneTicksEveryMillisecond();
    void tickCountWrapAround();
    void keepsTimeWithoutHandler();
    void pauseEndingBeforeOrAfterDueTick_data();
    void pauseEndingBeforeOrAfterDueTick();
    void tickReachingUiDuringPauseIsDropped();
    void tempoChangeAppliesToBeatInProgress();
    void tempoChangeDuringTheSleep_data();
    void tempoChangeDuringTheSleep();
    void tickCarriesItsInstant();
    void sleepsThreeQuartersThenWaitsForTheDueBeat_data();
    void sleepsThreeQuartersThenWaitsForTheDueBeat();
    void slowHandler_data();
    void slowHandler();
    void lateWakeUpCountsFromWhenTheTickFellDue();
    void releaseEndsAnySleepAndJoinsTheWorker_data();
    void releaseEndsAnySleepAndJoinsTheWorker();
    void systemSleepEnds();
    void nextTickInstant_data();
    void nextTickInstant();
};

void ClockTest::newClockIsHeldAtSixty()
{
    Rig rig;
    QCOMPARE(rig.clock->Tempo(), 60);
    QCOMPARE(rig.clock->Interval(), 1000);
    QCOMPARE(rig.clock->PeriodNs(), 1000 * NsPerMs);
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
    QTest::addColumn<qint64>("periodNs");
    QTest::newRow("40") << 40 << 1500 << qint64(1'500'000'000);
    QTest::newRow("96") << 96 << 625 << qint64(625'000'000);
    QTest::newRow("120") << 120 << 500 << qint64(500'000'000);
    QTest::newRow("208") << 208 << 288 << qint64(288'461'538);
    QTest::newRow("remainder dropped") << 127 << 472 << qint64(472'440'944);
}

// Interval keeps its whole milliseconds; the period the beats follow is exact.
void ClockTest::interval()
{
    QFETCH(int, bpm);
    QFETCH(int, ms);
    QFETCH(qint64, periodNs);
    VirtualTicks ticks;
    TClock clock(true, ticks);
    clock.SetTempo(bpm);
    QCOMPARE(clock.Tempo(), bpm);
    QCOMPARE(clock.Interval(), ms);
    QCOMPARE(clock.PeriodNs(), periodNs);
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
    QVERIFY(rig.tickAt(start, 400));
}

void ClockTest::beatsComeExactlyOnePeriodApart_data()
{
    QTest::addColumn<int>("bpm");
    QTest::addColumn<int>("beats");
    QTest::newRow("96") << 96 << 4;
    QTest::newRow("40") << 40 << 3;
    // 288.46 ms: a rounded period added beat after beat would drift from
    // the tempo; counted from the anchor, every beat keeps its exact place.
    QTest::newRow("208") << 208 << 30;
    QTest::newRow("127") << 127 << 12;
}

void ClockTest::beatsComeExactlyOnePeriodApart()
{
    QFETCH(int, bpm);
    QFETCH(int, beats);
    Rig rig;
    rig.clock->SetTempo(bpm);
    const uint32_t start = rig.begin();
    for (int k = 1; k <= beats; ++k) {
        const int64_t due = beatNs(rig.startNs, bpm, k);
        const uint32_t ms = msAtOrAfter(due) - msAtOrAfter(rig.startNs);
        QVERIFY(rig.quietAt(start, ms - 1));
        QVERIFY(rig.tickAt(start, ms));
        QCOMPARE(rig.instants.back(), due);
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

void ClockTest::intervalOneTicksEveryMillisecond()
{
    Rig rig;
    rig.clock->SetInterval(1);
    const uint32_t start = rig.begin();
    for (uint32_t ms = 1; ms <= 4; ++ms)
        QVERIFY(rig.tickAt(start, ms));
    QCOMPARE(rig.ticks.SleepLengths(), std::vector<int>(5, 0));
}

void ClockTest::tickCountWrapAround()
{
    const uint32_t start = 0xFFFFFFFFu - 700;
    Rig rig(start);
    rig.clock->SetTempo(96);
    QCOMPARE(rig.begin(), start);
    QVERIFY(rig.tickAt(start, 625)); // before the wrap
    QVERIFY(rig.quietAt(start, 1249)); // the count has wrapped to a small number
    QVERIFY(rig.tickAt(start, 1250));
    QVERIFY(rig.tickAt(start, 1875));
}

void ClockTest::keepsTimeWithoutHandler()
{
    Rig rig;
    auto handler = rig.clock->OnTick();
    rig.clock->SetOnTick(nullptr);
    const uint32_t start = rig.begin();
    rig.ticks.Set(start + 1000);
    QVERIFY(rig.ticks.WaitForSleeps(2)); // the silent tick passed; the next sleep began
    rig.clock->Suspend();
    rig.clock->SetOnTick(handler);
    rig.clock->Resume();
    // Counted from the silent tick at 1000, not from the start.
    QVERIFY(rig.quietAt(start, 1999));
    QVERIFY(rig.tickAt(start, 2000));
    QCOMPARE(rig.at.size(), size_t(1));
}

void ClockTest::pauseEndingBeforeOrAfterDueTick_data()
{
    QTest::addColumn<uint32_t>("resumeAt");
    QTest::addColumn<uint32_t>("nextTick");
    // First tick at 625, paused at 700; the next is due at 1250.
    QTest::newRow("released before due: schedule kept") << 1000u << 1250u;
    QTest::newRow("released after due: ticks at once") << 1400u << 1400u;
}

void ClockTest::pauseEndingBeforeOrAfterDueTick()
{
    QFETCH(uint32_t, resumeAt);
    QFETCH(uint32_t, nextTick);
    Rig rig;
    rig.clock->SetTempo(96);
    const uint32_t start = rig.begin();
    QVERIFY(rig.tickAt(start, 625));
    rig.ticks.Set(start + 700);
    rig.clock->Suspend();
    rig.ticks.Set(start + resumeAt);
    // Released before its sleep ends, the worker is still asleep; after, it is held.
    if (resumeAt >= 625 + 468)
        QVERIFY(QTest::qWaitFor([&] { return rig.clock->Holds() == 1; }));
    QCoreApplication::processEvents();
    QCOMPARE(rig.at.size(), size_t(1));
    rig.clock->Resume();
    if (nextTick > resumeAt)
        QVERIFY(rig.quietAt(start, nextTick - 1));
    QVERIFY(rig.tickAt(start, nextTick));
    QCOMPARE(rig.instants.back(), rig.instantAt(start, nextTick));
    QVERIFY(rig.quietAt(start, nextTick + 624));
    QVERIFY(rig.tickAt(start, nextTick + 625));
}

void ClockTest::tickReachingUiDuringPauseIsDropped()
{
    Rig rig;
    rig.clock->SetTempo(96);
    const uint32_t start = rig.begin();
    rig.ticks.Set(start + 625);
    QVERIFY(rig.handOffPending()); // handed over; the UI thread has not looked yet
    rig.clock->Suspend();
    QVERIFY(QTest::qWaitFor([&] { return !rig.clock->HandOffPending(); }));
    QVERIFY(rig.at.empty());
    QVERIFY(rig.ticks.WaitForSleeps(2)); // the dropped tick counts: the next sleep began at 625
    rig.clock->Resume();
    QVERIFY(rig.quietAt(start, 1249));
    QVERIFY(rig.tickAt(start, 1250));
}

void ClockTest::tempoChangeAppliesToBeatInProgress()
{
    Rig rig;
    rig.clock->SetTempo(60);
    const uint32_t start = rig.begin();
    QVERIFY(rig.quietAt(start, 900)); // past the sleep of 750, waiting for 1000
    rig.clock->SetTempo(120);
    // More than 500 have passed since the start: the change ends the wait,
    // and the tick comes at once, with no time moving on, and counts from there.
    QTRY_COMPARE(rig.at.size(), size_t(1));
    QCOMPARE(rig.at.back(), start + 900);
    QCOMPARE(rig.instants.back(), rig.instantAt(start, 900));
    QVERIFY(rig.ticks.WaitForSleeps(2));
    QVERIFY(rig.quietAt(start, 1399));
    QVERIFY(rig.tickAt(start, 1400));
}

void ClockTest::tempoChangeDuringTheSleep_data()
{
    QTest::addColumn<int>("bpm");
    QTest::addColumn<uint32_t>("nextTick");
    // At 96 the first tick comes at 625 and the sleep after it lasts until
    // 1093; the change at 700 counts the new period from the tick at 625.
    QTest::newRow("faster") << 120 << 625u + 500u;
    QTest::newRow("slower") << 60 << 625u + 1000u;
    // Due before the sleep ends: the sleep runs its full length, and the
    // tick comes as it ends, counted from there.
    QTest::newRow("due inside the sleep") << 208 << 625u + 468u;
}

void ClockTest::tempoChangeDuringTheSleep()
{
    QFETCH(int, bpm);
    QFETCH(uint32_t, nextTick);
    Rig rig;
    rig.clock->SetTempo(96);
    const uint32_t start = rig.begin();
    QVERIFY(rig.tickAt(start, 625));
    rig.ticks.Set(start + 700);
    rig.clock->SetTempo(bpm);
    QVERIFY(rig.quietAt(start, nextTick - 1));
    QVERIFY(rig.tickAt(start, nextTick));
    QCOMPARE(rig.instants.back(), rig.instantAt(start, nextTick));
    const int64_t following = rig.instantAt(start, nextTick) + 60'000'000'000 / bpm;
    QVERIFY(rig.tickAt(start, msAtOrAfter(following) - msAtOrAfter(rig.startNs)));
    QCOMPARE(rig.instants.back(), following);
}

void ClockTest::tickCarriesItsInstant()
{
    Rig rig;
    int64_t instant = -2;
    rig.clock->SetOnTick([&](TClock *sender) { instant = sender->TickInstant(); });
    const int64_t startNs = rig.ticks.NowNs();
    rig.begin();
    rig.ticks.Advance(1000);
    QTRY_VERIFY(instant != -2);
    QCOMPARE(instant, startNs + 1000 * NsPerMs);
}

void ClockTest::sleepsThreeQuartersThenWaitsForTheDueBeat_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("sleep");
    QTest::newRow("96 bpm") << 625 << 468;
    QTest::newRow("208 bpm") << 288 << 216;
    QTest::newRow("40 bpm") << 1500 << 1125;
    QTest::newRow("60 bpm") << 1000 << 750;
}

// Every sleep is three quarters of the interval; after it the worker reads
// the time and sleeps until the beat is due, and time passing inside that
// sleep does not wake it.
void ClockTest::sleepsThreeQuartersThenWaitsForTheDueBeat()
{
    QFETCH(int, interval);
    QFETCH(int, sleep);
    Rig rig;
    rig.clock->SetInterval(interval);
    const uint32_t period = uint32_t(interval);
    const uint32_t start = rig.begin();
    for (uint32_t beat = 1; beat <= 2; ++beat) {
        QVERIFY(rig.quietAt(start, (beat - 1) * period + uint32_t(sleep) + 1));
        QCOMPARE(rig.awaited(), rig.instantAt(start, beat * period));
        QVERIFY(rig.quietAt(start, beat * period - 1));
        QCOMPARE(rig.ticks.ReadsSinceChange(), 0);
        QVERIFY(rig.tickAt(start, beat * period));
    }
    QCOMPARE(rig.ticks.SleepLengths(), std::vector<int>(3, sleep));
}

void ClockTest::slowHandler_data()
{
    QTest::addColumn<int>("handlerMs");
    QTest::addColumn<uint32_t>("secondTick");
    QTest::addColumn<bool>("waitsFirst"); // for the beat, after its sleep
    // Each beat counts from the previous tick's instant, not from the end of
    // the hand-off, while the UI thread takes less than a quarter interval.
    QTest::newRow("100 ms: on schedule") << 100 << 1250u << true;
    // Longer, and the next tick comes three quarters after the hand-off
    // returned, as the sleep ends, and counts from there.
    QTest::newRow("200 ms: three quarters after") << 200 << 625u + 200u + 468u << false;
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
    QVERIFY(rig.tickAt(start, 625));
    if (waitsFirst)
        QVERIFY(rig.quietAt(start, secondTick - 1));
    QVERIFY(rig.tickAt(start, secondTick));
    QCOMPARE(rig.at.size(), size_t(2));
    QCOMPARE(rig.instants.back(), rig.instantAt(start, secondTick));
    QVERIFY(rig.quietAt(start, secondTick + 624));
    QVERIFY(rig.tickAt(start, secondTick + 625));
}

// A worker that waited for the beat but was woken 5 ms late (a busy machine)
// ticks with the instant it fell due, and the next beat follows a period after it.
void ClockTest::lateWakeUpCountsFromWhenTheTickFellDue()
{
    Rig rig;
    rig.clock->SetTempo(96);
    const uint32_t start = rig.begin();
    QVERIFY(rig.quietAt(start, 624));
    rig.ticks.Set(start + 630);
    QVERIFY(QTest::qWaitFor([&] { return rig.at.size() == 1; }));
    QCOMPARE(rig.instants[0], rig.instantAt(start, 625));
    QVERIFY(rig.ticks.WaitForSleeps(2));
    QVERIFY(rig.quietAt(start, 1249));
    QVERIFY(rig.tickAt(start, 1250));
    QCOMPARE(rig.instants[1], rig.instantAt(start, 1250));
}

void ClockTest::releaseEndsAnySleepAndJoinsTheWorker_data()
{
    QTest::addColumn<uint32_t>("releaseAt"); // after the start, at 40 bpm
    QTest::newRow("in the sleep of three quarters") << 10u;
    QTest::newRow("waiting for the beat") << 1200u;
    QTest::newRow("held by a pause") << 1600u;
}

// Releasing the clock wakes its worker wherever it sleeps and joins it,
// with no time passing: nothing is left running behind the program's back.
void ClockTest::releaseEndsAnySleepAndJoinsTheWorker()
{
    QFETCH(uint32_t, releaseAt);
    VirtualTicks ticks;
    auto clock = std::make_unique<TClock>(true, ticks);
    clock->SetTempo(40);
    clock->SetOnTick([](TClock *) {});
    const uint32_t start = ticks.Now();
    clock->Resume();
    QVERIFY(ticks.WaitForSleeps(1));
    if (releaseAt > 1500)
        clock->Suspend();
    ticks.Set(start + releaseAt);
    if (releaseAt > 1500)
        QVERIFY(QTest::qWaitFor([&] { return clock->Holds() == 1; }));
    else if (releaseAt > 1125)
        QVERIFY(QTest::qWaitFor([&] { return ticks.AwaitedNs() >= 0; }));
    auto released = std::async(std::launch::async, [&] { clock.reset(); });
    const bool ended = released.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended)
        ticks.FreeRun(); // let the test end; it has failed
    QVERIFY(ended);
    QCOMPARE(ticks.Now(), start + releaseAt);
    QCOMPARE(ticks.Sleepers(), 0);
}

// The real tick source's sleeps: past instants return at once, and an
// interrupt ends a sleep, even one that began after it, a minute short of
// its end. A sleep that failed to end would hold the future for that
// minute; ten seconds is far beyond a thread's start.
void ClockTest::systemSleepEnds()
{
    platform::SystemTicks ticks;
    const auto ended = [](std::future<void> &wait) {
        return wait.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    const int64_t now = ticks.NowNs();
    for (int64_t past : {now, now - 1, int64_t(0)}) {
        auto wait = std::async(std::launch::async, [&] { ticks.SleepUntilNs(past); });
        QVERIFY(ended(wait));
    }
    ticks.InterruptWait();
    auto early = std::async(std::launch::async, [&] { ticks.SleepUntilNs(ticks.NowNs() + 60 * 1000 * NsPerMs); });
    QVERIFY(ended(early));
    std::atomic<bool> waiting{false};
    auto woken = std::async(std::launch::async, [&] {
        waiting = true;
        ticks.Sleep(60000);
    });
    QTRY_VERIFY(waiting);
    ticks.InterruptWait();
    QVERIFY(ended(woken));
}

void ClockTest::nextTickInstant_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<uint32_t>("next"); // where the second tick falls due and comes, after the start
    // At 96 the first tick comes at 625, and the sleep after it lasts to 1093.
    QTest::newRow("very first start") << "first" << 625u;
    QTest::newRow("asked in the tick") << "in tick" << 1250u;
    QTest::newRow("tempo raised in the tick") << "120 in tick" << 1125u;
    QTest::newRow("handler 200 ms late: after its sleep") << "late handler" << 625u + 200u + 468u;
    QTest::newRow("tempo raised in the sleep") << "120 at 700" << 1125u;
    QTest::newRow("tempo raised, due inside the sleep") << "208 at 700" << 1093u;
    QTest::newRow("tempo raised past the beat, after the sleep") << "208 at 1200" << 1200u;
    QTest::newRow("paused, released before the beat") << "pause to 1000" << 1250u;
    QTest::newRow("paused, released after the beat") << "pause to 1400" << 1400u;
    QTest::newRow("handed over, not yet handled") << "pending" << 1250u;
}

// What the clock says of its next tick, asked at the moments the window
// asks it, is the instant that tick then carries, to the nanosecond.
void ClockTest::nextTickInstant()
{
    QFETCH(QString, how);
    QFETCH(uint32_t, next);
    Rig rig;
    rig.clock->SetTempo(96);
    int64_t predicted = -1;
    auto handler = rig.clock->OnTick();
    rig.clock->SetOnTick([&](TClock *sender) {
        handler(sender);
        if (rig.at.size() != 1 || (!how.contains(QLatin1String("tick")) && how != QLatin1String("late handler")))
            return;
        if (how == QLatin1String("120 in tick"))
            sender->SetTempo(120);
        if (how == QLatin1String("late handler"))
            rig.ticks.Sleep(200);
        predicted = sender->NextTickInstant();
    });
    if (how == QLatin1String("first")) {
        // Before the release, a period from now; from the release on, exact.
        QCOMPARE(rig.clock->NextTickInstant(), rig.ticks.NowNs() + 625 * NsPerMs);
        const uint32_t start = rig.begin();
        predicted = rig.clock->NextTickInstant();
        QCOMPARE(predicted, rig.instantAt(start, next));
        QVERIFY(rig.quietAt(start, next - 1));
        QVERIFY(rig.tickAt(start, next));
        QCOMPARE(rig.instants.back(), predicted);
        return;
    }
    const uint32_t start = rig.begin();
    QVERIFY(rig.tickAt(start, 625));
    uint32_t asked = 625; // when the prediction was made
    if (how == QLatin1String("late handler")) {
        asked = 825;
    } else if (how.endsWith(QLatin1String("at 700"))) {
        rig.ticks.Set(start + 700);
        rig.clock->SetTempo(how.startsWith(QLatin1String("120")) ? 120 : 208);
        predicted = rig.clock->NextTickInstant();
        asked = 700;
    } else if (how == QLatin1String("208 at 1200")) {
        QVERIFY(rig.quietAt(start, 1200));
        rig.clock->SetTempo(208);
        predicted = rig.clock->NextTickInstant();
        asked = 1200;
    } else if (how.startsWith(QLatin1String("pause"))) {
        rig.ticks.Set(start + 700);
        rig.clock->Suspend();
        asked = how.endsWith(QLatin1String("1000")) ? 1000 : 1400;
        rig.ticks.Set(start + asked);
        if (asked > 625 + 468)
            QVERIFY(QTest::qWaitFor([&] { return rig.clock->Holds() == 1; }));
        rig.clock->Resume();
        predicted = rig.clock->NextTickInstant();
    } else if (how == QLatin1String("pending")) {
        rig.ticks.Set(start + 1250);
        QVERIFY(rig.handOffPending());
        predicted = rig.clock->NextTickInstant();
        asked = 1250;
    }
    QCOMPARE(predicted, rig.instantAt(start, next));
    if (next > asked) {
        // A worker still in its sleep of three quarters waits for no beat yet.
        if (how != QLatin1String("late handler"))
            QVERIFY(rig.quietAt(start, next - 1));
        QVERIFY(rig.tickAt(start, next));
    } else {
        QTRY_COMPARE(rig.at.size(), size_t(2)); // at once
    }
    QCOMPARE(rig.instants.back(), predicted);
    QCOMPARE(rig.at.back(), start + next);
}

QTEST_MAIN(ClockTest)
#include "tst_clock.moc"
