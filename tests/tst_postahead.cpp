#include "ProgramRig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QSet>
#include <QThread>
#include <QToolButton>
#include <QtTest>

#include <algorithm>

namespace {

constexpr int64_t Ms = 1000000;
int64_t PeriodNs(int tempo) { return 60'000'000'000 / tempo; }

// Where the records stood, so that what was sent after can be told apart.
struct Mark {
    size_t shorts, beeps, accents, clicks, cuts;
};

Mark Marked(Program &p)
{
    return {p.midi.calls(RecordingMidi::Call::Short).size(), p.sound.instants.size(), p.sound.accentInstants.size(),
            p.sound.subdivisionInstants.size(), p.output.cuts.size()};
}

QString At(const QString &what, int64_t instant, int64_t origin)
{
    return what + QStringLiteral(" at +%1 ns").arg(instant - origin);
}

// Every sound sent since `mark`, in the order of its instant, each as
// "note KEY/VELOCITY", "bell", "accent bell" or "bell click", at its
// instant after `origin`.
QStringList SentSince(Program &p, const Mark &mark, int64_t origin)
{
    std::vector<std::pair<int64_t, QString>> sent;
    const auto shorts = p.midi.calls(RecordingMidi::Call::Short);
    for (size_t i = mark.shorts; i < shorts.size(); ++i) {
        const uint32_t m = shorts[i].message;
        if ((m & 0xF0) == 0x90)
            sent.emplace_back(shorts[i].instant, QStringLiteral("note %1/%2").arg((m >> 8) & 0x7F).arg(m >> 16));
    }
    for (size_t i = mark.beeps; i < p.sound.instants.size(); ++i)
        sent.emplace_back(p.sound.instants[i], QStringLiteral("bell"));
    for (size_t i = mark.accents; i < p.sound.accentInstants.size(); ++i)
        sent.emplace_back(p.sound.accentInstants[i], QStringLiteral("accent bell"));
    for (size_t i = mark.clicks; i < p.sound.subdivisionInstants.size(); ++i)
        sent.emplace_back(p.sound.subdivisionInstants[i], QStringLiteral("bell click"));
    std::stable_sort(sent.begin(), sent.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList words;
    for (const auto &[instant, what] : sent)
        words << At(what, instant, origin);
    return words;
}

std::vector<RecordingOutput::Cut> CutsSince(Program &p, const Mark &mark)
{
    return {p.output.cuts.begin() + std::ptrdiff_t(mark.cuts), p.output.cuts.end()};
}

// A beat on the built-in synth: Claves (75), the accent High Wood Block
// (76), two clicks a beat, 4/4 at 96; the bell plays in our stream too.
struct Synth : Program {
    Synth() : Program({}, {{QStringLiteral("Synth"), false, false, true}})
    {
        sound.mixedInStream = true;
        dialog<QCheckBox>("chkAccent")->setChecked(true);
        dialog<QComboBox>("cboSubdivision")->setCurrentIndex(1);
        choose("optMidi", 5);
    }
};

} // namespace

class PostAheadTest : public QObject {
    Q_OBJECT
private slots:
    void changeTakesBackAndPostsAgain_data();
    void changeTakesBackAndPostsAgain();
    void changeWhileTheTickWaits();
    void trainerPostsItsStepAhead();
    void fastBeatsPostedTwoAhead();
    void startPostsTheFirstBeat_data();
    void startPostsTheFirstBeat();
    void bellReadyWhileRunning();
    void countInPostsAhead_data();
    void countInPostsAhead();
    void stopDuringCountIn();
    void timerStops_data();
    void timerStops();
    void timerChangedWhileRunning();
};

void PostAheadTest::changeTakesBackAndPostsAgain_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("tempo");         // after it
    QTest::addColumn<bool>("silences");     // else it revokes
    QTest::addColumn<qint64>("next");       // the next beat's instant after the beat in progress; -1: none posted
    QTest::addColumn<QString>("beat");      // what it sounds
    QTest::addColumn<QString>("click");     // and its click
    QTest::addColumn<QString>("following"); // what the beat after sounds
    const QString normal = QStringLiteral("note 75/127"), click = QStringLiteral("note 75/71");
    QTest::newRow("typed tempo") << "typed" << 120 << false << qint64(500 * Ms) << normal << click << normal;
    QTest::newRow("slider") << "slider" << 110 << false << qint64(PeriodNs(110)) << normal << click << normal;
    // Due before the sleep after the tick ends (468 ms at 96): it comes then;
    // the beat after it lies within half a second and is posted too.
    QTest::newRow("typed, due within the sleep") << "typed 150" << 150 << false << qint64(468 * Ms) << normal
                                                 << click << normal;
    QTest::newRow("typed, the fastest") << "typed 208" << 208 << false << qint64(468 * Ms) << normal << click
                                        << normal;
    QTest::newRow("spinner") << "spinner" << 97 << false << qint64(PeriodNs(97)) << normal << click << normal;
    QTest::newRow("tap") << "tap" << 120 << false << qint64(500 * Ms) << normal << click << normal;
    QTest::newRow("pattern, mid-bar") << "3/4" << 96 << false << qint64(625 * Ms) << "note 76/127" << click
                                      << normal;
    QTest::newRow("Mute on") << "mute" << 96 << true << qint64(-1) << "" << "" << "";
    QTest::newRow("Mute off") << "unmute" << 96 << false << qint64(625 * Ms) << normal << click << normal;
    QTest::newRow("Stop") << "stop" << 96 << true << qint64(-1) << "" << "" << "";
    QTest::newRow("Setup, OK") << "ok" << 96 << false << qint64(625 * Ms) << normal << click << normal;
    QTest::newRow("Setup, Cancel") << "cancel" << 96 << false << qint64(625 * Ms) << normal << click << normal;
    QTest::newRow("Setup, open past the beat") << "ok late" << 96 << false << qint64(900 * Ms) << normal << click
                                               << normal;
    QTest::newRow("Setup, another sound") << "cowbell" << 96 << false << qint64(625 * Ms) << "note 56/127"
                                          << "note 56/71" << "note 56/127";
    QTest::newRow("Setup, the bell") << "bell" << 96 << false << qint64(625 * Ms) << "bell" << "bell click"
                                     << "bell";
    // The third beat stepped from normal to soft: 10 dB down, as its click.
    QTest::newRow("Setup, a level") << "level" << 96 << false << qint64(625 * Ms) << click << click << normal;
    QTest::newRow("pattern 7/8, mid-bar") << "7/8" << 96 << false << qint64(625 * Ms) << "note 76/127" << click
                                          << normal;
}

// 200 ms into the second beat, each change takes back what was posted ahead
// (Stop and Mute silence everything after now) and posts the next beat
// again, for the instant its tick then falls due, with the sound it now
// has; the tick comes at that instant and sends only the beat after it.
void PostAheadTest::changeTakesBackAndPostsAgain()
{
    QFETCH(QString, action);
    QFETCH(int, tempo);
    QFETCH(bool, silences);
    QFETCH(qint64, next);
    QFETCH(QString, beat);
    QFETCH(QString, click);
    QFETCH(QString, following);
    Synth p;
    const int64_t start = p.ticks.NowNs();
    p.clickStartStop();
    QVERIFY(p.tickAt(start + 625 * Ms));
    QVERIFY(p.tickAt(start + 1250 * Ms));
    const int64_t tick = p.instants.back();
    QCOMPARE(tick, start + 1250 * Ms);
    // Posted ahead by that tick: the third beat, for its own instant.
    QCOMPARE(SentSince(p, Mark{}, tick).mid(4),
             QStringList({At(QStringLiteral("note 75/127"), tick + 625 * Ms, tick),
                          At(QStringLiteral("note 75/71"), tick + 625 * Ms * 3 / 2, tick)}));
    QVERIFY(p.output.cuts.empty());
    if (action == QLatin1String("unmute")) {
        p.advanceTo(tick + 100 * Ms);
        p.main<QCheckBox>("chkMute")->setChecked(true);
    }
    p.advanceTo(tick + 200 * Ms);
    const int64_t now = p.ticks.NowNs();
    const Mark before = Marked(p);
    if (action.startsWith(QLatin1String("typed"))) {
        p.main<QLineEdit>("edtTime")->setText(QString::number(tempo));
    } else if (action == QLatin1String("slider")) {
        p.main<QSlider>("trbTime")->setValue(tempo);
    } else if (action == QLatin1String("spinner")) {
        QTest::keyClick(p.main<QLineEdit>("edtTime"), Qt::Key_Up);
    } else if (action == QLatin1String("tap")) {
        p.form->LastTap = p.ticks.Now() - 500;
        QTest::mousePress(p.form->Lights[3], Qt::LeftButton);
    } else if (action == QLatin1String("3/4")) {
        p.form->ChoosePattern(2);
    } else if (action == QLatin1String("7/8")) {
        p.form->ChoosePattern(6);
    } else if (action == QLatin1String("mute")) {
        p.main<QCheckBox>("chkMute")->setChecked(true);
    } else if (action == QLatin1String("unmute")) {
        p.main<QCheckBox>("chkMute")->setChecked(false);
    } else if (action == QLatin1String("stop")) {
        p.clickStartStop();
    } else {
        p.setup([&] {
            // Taken back before the dialog shows; nothing is posted while it is open.
            QCOMPARE(CutsSince(p, before), std::vector<RecordingOutput::Cut>({{RecordingOutput::Cut::Revoke, now}}));
            QVERIFY(SentSince(p, before, tick).isEmpty());
            if (action == QLatin1String("ok late"))
                p.ticks.Advance(700);
            if (action == QLatin1String("cowbell"))
                p.choose("optMidi", 7);
            if (action == QLatin1String("bell"))
                p.choose("optSystemBeep");
            if (action == QLatin1String("level"))
                QTest::mouseClick(p.dialog<QToolButton>("btnLevel3"), Qt::LeftButton);
            const bool ok = action != QLatin1String("cancel");
            QTest::mouseClick(p.dialog<QPushButton>(ok ? "btnOk" : "btnCancel"), Qt::LeftButton);
        });
    }
    QCOMPARE(p.form->BeatClock->Tempo(), tempo);
    const auto kind = silences ? RecordingOutput::Cut::Silence : RecordingOutput::Cut::Revoke;
    QCOMPARE(CutsSince(p, before), std::vector<RecordingOutput::Cut>({{kind, now}}));
    const Mark after = Marked(p);
    const int64_t period = PeriodNs(tempo);
    // Each beat within half a second of the next tick is posted, the next at least.
    int ahead = 0;
    QStringList posted;
    for (; next >= 0 && (ahead == 0 || ahead * period < platform::SoundOutput::PostAheadNs); ++ahead)
        posted << At(ahead ? following : beat, tick + next + ahead * period, tick)
               << At(click, tick + next + ahead * period + period / 2, tick);
    QCOMPARE(SentSince(p, before, tick), posted);

    if (action == QLatin1String("stop")) {
        const int handled = p.handled;
        p.ticks.Advance(3000);
        QCoreApplication::processEvents();
        QCOMPARE(p.handled, handled);
        QVERIFY(SentSince(p, after, tick).isEmpty());
        return;
    }
    // The tick falls due where the beat was posted for, and sends only the
    // beat that comes within the horizon, a period beyond the last posted.
    const int64_t due = next >= 0 ? tick + next : tick + 625 * Ms;
    if (p.ticks.NowNs() >= due)
        QTRY_COMPARE(p.handled, 3); // at once, after a dialog open past the beat
    else
        QVERIFY(p.tickAt(due));
    QCOMPARE(p.instants.back(), due);
    QStringList then;
    // Two ahead, that is the fifth beat: the next bar's first.
    if (next >= 0)
        then << At(ahead == 2 ? QStringLiteral("note 76/127") : following, due + ahead * period, tick)
             << At(click, due + ahead * period + period / 2, tick);
    QCOMPARE(SentSince(p, after, tick), then);
    QCOMPARE(p.output.cuts.size(), after.cuts);
}

// A tempo typed while a tick that fell due waits for the UI thread: that
// beat was heard at its instant and is not posted again; its tick, when
// handled, posts the next one a period of the new tempo on.
void PostAheadTest::changeWhileTheTickWaits()
{
    Synth p;
    const int64_t start = p.ticks.NowNs();
    p.clickStartStop();
    QVERIFY(p.tickAt(start + 625 * Ms));
    const int64_t due = start + 1250 * Ms;
    p.advanceTo(due);
    // Handed over, and not yet handled: no event is processed meanwhile.
    for (int i = 0; i < 5000 && !p.form->BeatClock->HandOffPending(); ++i)
        QThread::msleep(1);
    QVERIFY(p.form->BeatClock->HandOffPending());
    QCOMPARE(p.handled, 1);
    const Mark mark = Marked(p);
    p.main<QLineEdit>("edtTime")->setText(QStringLiteral("120"));
    QCOMPARE(CutsSince(p, mark), std::vector<RecordingOutput::Cut>({{RecordingOutput::Cut::Revoke, due}}));
    QVERIFY(SentSince(p, mark, due).isEmpty());
    const int sleeps = p.ticks.Sleeps();
    QTRY_COMPARE(p.handled, 2);
    QVERIFY(p.ticks.WaitForSleeps(sleeps + 1)); // time moves on only once the next sleep began
    QCOMPARE(p.instants.back(), due);
    QCOMPARE(SentSince(p, mark, due), QStringList({At(QStringLiteral("note 75/127"), due + 500 * Ms, due),
                                                   At(QStringLiteral("note 75/71"), due + 750 * Ms, due)}));
    QVERIFY(p.tickAt(due + 500 * Ms));
    QCOMPARE(p.instants.back(), due + 500 * Ms);
}

// The beat that steps the tempo is posted a tick ahead with its click at
// the new tempo; the tempo is taken up at its tick, which comes a period of
// the old tempo after the last, and nothing posted is taken back.
void PostAheadTest::trainerPostsItsStepAhead()
{
    Synth p;
    p.dialog<QCheckBox>("chkTrainer")->setChecked(true);
    p.dialog<QSpinBox>("spnTrainerStep")->setValue(20);
    p.dialog<QSpinBox>("spnTrainerBars")->setValue(1);
    p.dialog<QSpinBox>("spnTrainerTop")->setValue(208);
    p.handOver();
    p.form->ChoosePattern(1); // 2/4: the third beat steps to 116
    p.clickStartStop();
    QVERIFY(p.beat());
    const int64_t first = p.instants.back();
    const Mark mark = Marked(p);
    QVERIFY(p.tickAt(first + 625 * Ms));
    QCOMPARE(p.form->BeatClock->Tempo(), 96);
    const int64_t step = first + 2 * 625 * Ms;
    QCOMPARE(SentSince(p, mark, first),
             QStringList({At(QStringLiteral("note 76/127"), step, first),
                          At(QStringLiteral("note 75/71"), step + PeriodNs(116) / 2, first)}));
    const Mark stepped = Marked(p);
    QVERIFY(p.tickAt(step));
    QCOMPARE(p.instants.back(), step);
    QCOMPARE(p.form->BeatClock->Tempo(), 116);
    QCOMPARE(p.main<QLineEdit>("edtTime")->text(), QStringLiteral("116"));
    QCOMPARE(SentSince(p, stepped, first),
             QStringList({At(QStringLiteral("note 75/127"), step + PeriodNs(116), first),
                          At(QStringLiteral("note 75/71"), step + PeriodNs(116) * 3 / 2, first)}));
    QVERIFY(p.tickAt(step + PeriodNs(116)));
    QCOMPARE(p.instants.back(), step + PeriodNs(116));
    QVERIFY(p.output.cuts.empty());
}

// At 208 the beat after the next lies within half a second of the next
// tick, and is posted too. A tick handled so late that the clock's sleep
// after it ends past the next beat's instant moves that beat: what was
// posted for it and after it is taken back from its old instant and posted
// again where the clock now places it; the late beat's own click stays.
void PostAheadTest::fastBeatsPostedTwoAhead()
{
    Synth p;
    p.form->ApplyTempo(208);
    const int64_t period = PeriodNs(208);
    const int64_t pressed = p.ticks.NowNs();
    const QString accent = QStringLiteral("note 76/127"), normal = QStringLiteral("note 75/127"),
                  click = QStringLiteral("note 75/71");
    p.clickStartStop();
    QCOMPARE(SentSince(p, Mark{}, pressed), QStringList({At(accent, period, pressed),
                                                         At(click, period + period / 2, pressed),
                                                         At(normal, 2 * period, pressed),
                                                         At(click, 2 * period + period / 2, pressed)}));
    Mark mark = Marked(p);
    QVERIFY(p.tickAt(pressed + period));
    QCOMPARE(SentSince(p, mark, pressed),
             QStringList({At(normal, 3 * period, pressed), At(click, 3 * period + period / 2, pressed)}));
    QVERIFY(p.output.cuts.empty());

    // The second beat's tick, handled 100 ms late.
    mark = Marked(p);
    const int before = p.handled;
    const int sleeps = p.ticks.Sleeps();
    p.advanceTo(pressed + 2 * period + 100 * Ms);
    const int64_t handledAt = p.ticks.NowNs();
    QTRY_COMPARE(p.handled, before + 1);
    // The clock's sleep after the tick under way, before time moves on.
    QVERIFY(p.ticks.WaitForSleeps(sleeps + 1));
    QCOMPARE(p.instants.back(), pressed + 2 * period);
    const int64_t moved = handledAt + 288 * 3 / 4 * Ms;
    QCOMPARE(CutsSince(p, mark),
             std::vector<RecordingOutput::Cut>({{RecordingOutput::Cut::Revoke, pressed + 3 * period - 1}}));
    QCOMPARE(SentSince(p, mark, pressed), QStringList({At(normal, moved, pressed),
                                                       At(click, moved + period / 2, pressed),
                                                       At(normal, moved + period, pressed),
                                                       At(click, moved + period + period / 2, pressed)}));
    // The tick comes where the beat was posted again.
    mark = Marked(p);
    QVERIFY(p.tickAt(moved));
    QCOMPARE(p.instants.back(), moved);
    QCOMPARE(SentSince(p, mark, pressed),
             QStringList({At(accent, moved + 2 * period, pressed), At(click, moved + 2 * period + period / 2, pressed)}));
    QVERIFY(CutsSince(p, mark).empty());
}

void PostAheadTest::startPostsTheFirstBeat_data()
{
    QTest::addColumn<int>("stoppedMs"); // -1: the very first Start
    QTest::addColumn<qint64>("after");  // from the press to the first beat
    QTest::newRow("very first Start: an interval on") << -1 << qint64(625 * Ms);
    QTest::newRow("5 s after Stop: at once") << 5000 << qint64(0);
    // The tick after the one before Stop would come at 1250 from the start.
    QTest::newRow("100 ms after Stop: the beat's old place") << 100 << qint64(1250 * Ms - 775 * Ms);
}

// Start holds the output and posts the first beat, the accent, for the
// instant its tick falls due; the tick then comes at that instant.
void PostAheadTest::startPostsTheFirstBeat()
{
    QFETCH(int, stoppedMs);
    QFETCH(qint64, after);
    Synth p;
    if (stoppedMs >= 0) {
        p.clickStartStop();
        QVERIFY(p.beat());
        p.advanceTo(p.instants.back() + 50 * Ms);
        p.clickStartStop();
        QCOMPARE(p.output.holds, 0);
        const int holds = p.form->BeatClock->Holds();
        p.ticks.Advance(uint32_t(stoppedMs));
        // Past the end of its sleep, the worker is held by the stop.
        if (stoppedMs > 1000)
            QVERIFY(QTest::qWaitFor([&] { return p.form->BeatClock->Holds() > holds; }));
    }
    const int64_t pressed = p.ticks.NowNs();
    const Mark mark = Marked(p);
    const int handled = p.handled;
    p.clickStartStop();
    QCOMPARE(p.output.holds, 1);
    QCOMPARE(SentSince(p, mark, pressed),
             QStringList({At(QStringLiteral("note 76/127"), pressed + after, pressed),
                          At(QStringLiteral("note 75/71"), pressed + after + 625 * Ms / 2, pressed)}));
    if (after == 0)
        QTRY_COMPARE(p.handled, handled + 1);
    else
        QVERIFY(p.tickAt(pressed + after));
    QCOMPARE(p.instants.back(), pressed + after);
    QCOMPARE(p.form->Lights[0]->BrushColor(), TformMain::Red);
}

// Until the bell is ready the display's bell rings at each tick; once it is,
// a beat not posted ahead is sent at its tick for its instant, and the next
// are posted ahead again.
void PostAheadTest::bellReadyWhileRunning()
{
    Synth p;
    p.sound.mixedInStream = false;
    p.choose("optSystemBeep");
    p.clickStartStop();
    QVERIFY(p.sound.instants.empty() && p.sound.accentInstants.empty());
    QVERIFY(p.beat());
    QCOMPARE(p.sound.accentInstants, std::vector<int64_t>({p.instants[0]}));
    p.sound.mixedInStream = true;
    QVERIFY(p.beat());
    const int64_t second = p.instants[1];
    QCOMPARE(p.sound.instants, std::vector<int64_t>({second, second + 625 * Ms}));
    QVERIFY(p.tickAt(second + 625 * Ms));
    QCOMPARE(p.sound.instants, std::vector<int64_t>({second, second + 625 * Ms, second + 2 * 625 * Ms}));
    QCOMPARE(p.sound.accentInstants.size(), size_t(1));
}

void PostAheadTest::countInPostsAhead_data()
{
    QTest::addColumn<int>("pattern");
    QTest::addColumn<int>("step");      // the trainer's, every bar; 0: off
    QTest::addColumn<int>("beats");     // played after Start
    QTest::addColumn<QStringList>("sent"); // all of it, from the press, in ms
    const QString accent = QStringLiteral("note 76/127"), normal = QStringLiteral("note 75/127"),
                  click = QStringLiteral("note 75/71");
    auto at = [](const QString &what, double ms) { return QStringLiteral("%1 at +%2 ns").arg(what).arg(qint64(ms * Ms)); };
    const double p116 = double(PeriodNs(116)) / Ms;
    QTest::newRow("2/4, trainer +20 a bar")
        << 1 << 20 << 5
        << QStringList({at(accent, 625), at(accent, 1250),                          // the count-in, no clicks
                        at(accent, 1875), at(click, 1875 + 312.5),                  // a period on: the bar
                        at(normal, 2500), at(click, 2500 + 312.5),
                        at(accent, 3125), at(click, 3125 + p116 / 2),               // the first step, a bar on
                        at(normal, 3125 + p116), at(click, 3125 + p116 * 1.5)});
    QTest::newRow("6/8, no trainer")
        << 5 << 0 << 7
        << QStringList({at(accent, 625), at(accent, 1250), at(accent, 1875), at(accent, 2500), at(accent, 3125),
                        at(accent, 3750), at(accent, 4375), at(click, 4375 + 312.5), at(normal, 5000),
                        at(click, 5000 + 312.5)});
}

// Start counts in one bar: an accent a beat, posted ahead as every beat is,
// with no clicks between; the bar begins a period after the count-in's last
// beat, clicks and accent and all, and the trainer counts its bars from there.
void PostAheadTest::countInPostsAhead()
{
    QFETCH(int, pattern);
    QFETCH(int, step);
    QFETCH(int, beats);
    QFETCH(QStringList, sent);
    Synth p;
    p.dialog<QCheckBox>("chkCountIn")->setChecked(true);
    p.dialog<QCheckBox>("chkTrainer")->setChecked(step > 0);
    p.dialog<QSpinBox>("spnTrainerStep")->setValue(std::max(step, 1));
    p.dialog<QSpinBox>("spnTrainerBars")->setValue(1);
    p.dialog<QSpinBox>("spnTrainerTop")->setValue(208);
    p.handOver();
    p.form->ChoosePattern(pattern);
    const int64_t pressed = p.ticks.NowNs();
    p.clickStartStop();
    for (int i = 1; i <= beats; ++i)
        QVERIFY(p.tickAt(pressed + i * 625 * Ms));
    // The ticks came where their beats were posted for.
    for (int i = 1; i < beats; ++i)
        QVERIFY(p.instants[size_t(i)] > p.instants[size_t(i - 1)]);
    QCOMPARE(SentSince(p, Mark{}, pressed), sent);
    QVERIFY(p.output.cuts.empty());
}

// Stop during the count-in silences what was posted and stops; the next
// Start counts in again from the first beat.
void PostAheadTest::stopDuringCountIn()
{
    Synth p;
    p.dialog<QCheckBox>("chkCountIn")->setChecked(true);
    p.handOver();
    p.clickStartStop();
    QVERIFY(p.beat());
    QCOMPARE(p.form->Lights[0]->BrushColor(), TformMain::Red);
    p.advanceTo(p.instants.back() + 100 * Ms);
    const int64_t now = p.ticks.NowNs();
    const Mark mark = Marked(p);
    p.clickStartStop();
    QCOMPARE(CutsSince(p, mark), std::vector<RecordingOutput::Cut>({{RecordingOutput::Cut::Silence, now}}));
    QCOMPARE(p.output.holds, 0);
    for (TShape *light : p.form->Lights)
        QCOMPARE(light->BrushColor(), TformMain::White);
    const int handled = p.handled;
    const int holds = p.form->BeatClock->Holds();
    p.ticks.Advance(3000);
    // Past the end of its sleep, the worker is held by the stop.
    QVERIFY(QTest::qWaitFor([&] { return p.form->BeatClock->Holds() > holds; }));
    QCoreApplication::processEvents();
    QCOMPARE(p.handled, handled);
    QVERIFY(SentSince(p, mark, now).isEmpty());

    const int64_t pressed = p.ticks.NowNs();
    const Mark again = Marked(p);
    p.clickStartStop();
    // The first beat posted is the count-in's: the accent alone, no click.
    QCOMPARE(SentSince(p, again, pressed), QStringList({At(QStringLiteral("note 76/127"), pressed, pressed)}));
}

void PostAheadTest::timerStops_data()
{
    QTest::addColumn<int>("tempo");
    QTest::addColumn<int>("minutes");
    QTest::newRow("96, 1 minute: a beat falls on the time") << 96 << 1;
    QTest::newRow("97, 1 minute") << 97 << 1;
    QTest::newRow("40, 2 minutes") << 40 << 2;
}

// The practice timer stops the beat by itself at the first tick at or past
// its time, so within a period of it, and nothing is posted for that tick;
// the title counts down meanwhile; Stop and Start begin it again.
void PostAheadTest::timerStops()
{
    QFETCH(int, tempo);
    QFETCH(int, minutes);
    Synth p;
    p.dialog<QCheckBox>("chkStopAfter")->setChecked(true);
    p.dialog<QSpinBox>("spnStopAfter")->setValue(minutes);
    p.handOver();
    p.form->ApplyTempo(tempo);
    QCOMPARE(p.form->windowTitle(), QStringLiteral("Taktolo"));
    const int64_t pressed = p.ticks.NowNs();
    const int64_t end = pressed + int64_t(minutes) * 60'000 * Ms;
    p.clickStartStop();
    QCOMPARE(p.form->windowTitle(), QStringLiteral("Taktolo - %1:00").arg(minutes));
    QSet<QString> titles;
    auto *button = p.main<QPushButton>("btnStartStop");
    for (int64_t k = 1; button->text() == QLatin1String("&Stop"); ++k) {
        // The clock's beats lie at whole periods from the press.
        const int64_t next = pressed + k * 60'000'000'000 / tempo;
        QCOMPARE(p.form->BeatClock->NextTickInstant(), next);
        if (next >= end) {
            // The tick that stops: nothing was posted for it.
            const Mark mark = Marked(p);
            const int sleeps = p.ticks.Sleeps();
            p.advanceTo(next);
            QTRY_COMPARE(button->text(), QStringLiteral("&Start"));
            // Time moves on below only once the worker sleeps after this tick.
            QVERIFY(p.ticks.WaitForSleeps(sleeps + 1));
            QCOMPARE(p.instants.back(), next);
            QVERIFY(SentSince(p, mark, pressed).isEmpty());
            break;
        }
        QVERIFY(p.tickAt(next));
        const int64_t left = end - p.instants.back();
        const int64_t seconds = (left + 1'000'000'000 - 1) / 1'000'000'000;
        const QString expected = QStringLiteral("Taktolo - %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
        QCOMPARE(p.form->windowTitle(), expected);
        titles << expected;
    }
    const int64_t stopped = p.instants.back();
    QVERIFY(stopped >= end);
    QVERIFY(stopped - end < PeriodNs(tempo));
    // Nothing was posted for the time after the end.
    for (const QString &word : SentSince(p, Mark{}, end))
        QVERIFY2(word.contains(QLatin1String("at +-")), qPrintable(word));
    QCOMPARE(p.form->windowTitle(), QStringLiteral("Taktolo"));
    QCOMPARE(p.output.holds, 0);
    QCOMPARE(p.output.cuts.back().kind, RecordingOutput::Cut::Silence);
    QVERIFY(titles.contains(QStringLiteral("Taktolo - 0:30")) || tempo == 40);
    QVERIFY(!p.form->TimeLeftNs());

    // A new Start runs the whole time again.
    p.ticks.Advance(2000);
    const int64_t restarted = p.ticks.NowNs();
    // A Start long after the last beat ticks at once, whether or not the
    // clock's worker has woken from its sleep yet.
    const int before = p.handled;
    p.clickStartStop();
    QCOMPARE(p.form->windowTitle(), QStringLiteral("Taktolo - %1:00").arg(minutes));
    QCOMPARE(p.form->TimeLeftNs().value_or(-1), int64_t(minutes) * 60'000 * Ms);
    QVERIFY(QTest::qWaitFor([&] { return p.handled > before; }));
    QCOMPARE(p.form->TimeLeftNs().value_or(-1), restarted + int64_t(minutes) * 60'000 * Ms - p.ticks.NowNs());
    p.clickStartStop();
    QCOMPARE(p.form->windowTitle(), QStringLiteral("Taktolo"));
}

// A new practice time set while the beat runs counts from then; off, the
// title is the plain one and the beat goes on.
void PostAheadTest::timerChangedWhileRunning()
{
    Synth p;
    p.dialog<QCheckBox>("chkStopAfter")->setChecked(true);
    p.dialog<QSpinBox>("spnStopAfter")->setValue(2);
    p.handOver();
    const int64_t pressed = p.ticks.NowNs();
    p.clickStartStop();
    for (int i = 1; i <= 3; ++i)
        QVERIFY(p.tickAt(pressed + i * 625 * Ms));
    QCOMPARE(p.form->windowTitle(), QStringLiteral("Taktolo - 1:59"));
    p.advanceTo(pressed + 2000 * Ms);
    p.dialog<QSpinBox>("spnStopAfter")->setValue(1);
    p.handOver();
    QCOMPARE(p.form->TimeLeftNs().value_or(-1), 60'000 * Ms);
    QCOMPARE(p.form->windowTitle(), QStringLiteral("Taktolo - 1:00"));
    QVERIFY(p.tickAt(pressed + 4 * 625 * Ms));
    QCOMPARE(p.form->windowTitle(), QStringLiteral("Taktolo - 1:00"));
    QVERIFY(p.tickAt(pressed + 5 * 625 * Ms));
    QCOMPARE(p.form->windowTitle(), QStringLiteral("Taktolo - 0:59"));
    p.dialog<QCheckBox>("chkStopAfter")->setChecked(false);
    p.handOver();
    QVERIFY(!p.form->TimeLeftNs());
    QCOMPARE(p.form->windowTitle(), QStringLiteral("Taktolo"));
    QVERIFY(p.tickAt(pressed + 6 * 625 * Ms));
    QCOMPARE(p.main<QPushButton>("btnStartStop")->text(), QStringLiteral("&Stop"));
    QCOMPARE(p.form->windowTitle(), QStringLiteral("Taktolo"));
}

QTEST_MAIN(PostAheadTest)
#include "tst_postahead.moc"
