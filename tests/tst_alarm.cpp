// The precise alarm that sends clicks to devices outside our stream: it
// rings on the tick source's time, never before the instant it was armed for.

#include "OfflineAudio.h"

#include "platform/time/Alarm.h"

#include <QtTest>

#include <vector>

namespace {
constexpr int64_t Ms = 1000000;
}

class AlarmTest : public QObject {
    Q_OBJECT
private slots:
    void ringsOnceItsTimeHasCome();
    void rearmingAndDisarming();
};

// The Qt timer comes when the wall clock says; the alarm rings only once the
// tick source has reached the instant too, with the time it read then.
void AlarmTest::ringsOnceItsTimeHasCome()
{
    ManualTicks ticks;
    platform::PreciseAlarm alarm(ticks);
    std::vector<int64_t> rung;
    const int64_t at = ticks.ns + 2 * Ms;
    alarm.Arm(at, [&](int64_t now) { rung.push_back(now); });
    // The timer has come and gone, several times over, on a clock that stood still.
    QTest::qWait(30);
    QVERIFY(rung.empty());
    ticks.ns = at;
    QTRY_COMPARE(rung, std::vector<int64_t>({at}));
    // Once only.
    ticks.ns += 50 * Ms;
    QTest::qWait(10);
    QCOMPARE(rung.size(), size_t(1));
}

void AlarmTest::rearmingAndDisarming()
{
    ManualTicks ticks;
    platform::PreciseAlarm alarm(ticks);
    std::vector<int> rung;
    alarm.Arm(ticks.ns + Ms, [&](int64_t) { rung.push_back(1); });
    alarm.Arm(ticks.ns + 2 * Ms, [&](int64_t) { rung.push_back(2); }); // replaces the first
    ticks.ns += 5 * Ms;
    QTRY_COMPARE(rung, std::vector<int>({2}));
    // A callback that arms again, as a run of clicks does.
    alarm.Arm(ticks.ns, [&](int64_t now) {
        rung.push_back(3);
        alarm.Arm(now + Ms, [&](int64_t) { rung.push_back(4); });
    });
    QTRY_COMPARE(rung, std::vector<int>({2, 3}));
    ticks.ns += Ms;
    QTRY_COMPARE(rung, std::vector<int>({2, 3, 4}));
    alarm.Arm(ticks.ns, [&](int64_t) { rung.push_back(5); });
    alarm.Disarm();
    QTest::qWait(10);
    QCOMPARE(rung, std::vector<int>({2, 3, 4}));
}

QTEST_MAIN(AlarmTest)
#include "tst_alarm.moc"
