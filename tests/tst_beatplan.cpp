#include "BeatPlan.h"

#include <QStringList>
#include <QtTest>

namespace {

// A beat as one word: the light it turns red (1 to 4), or "-" when it turns
// the light white; "^" for the bar's first beat; then S strong, N normal,
// s soft, "." silent.
QString Word(const TBeat &beat)
{
    QString word = beat.lit ? QString::number(beat.light + 1) : QStringLiteral("-");
    if (beat.first)
        word += QLatin1Char('^');
    switch (beat.level) {
    case TBeatLevel::Strong: word += QLatin1Char('S'); break;
    case TBeatLevel::Normal: word += QLatin1Char('N'); break;
    case TBeatLevel::Soft: word += QLatin1Char('s'); break;
    case TBeatLevel::Silent: word += QLatin1Char('.'); break;
    }
    return word;
}

// The next `count` beats as the ticks take them, at a steady tempo.
QString Play(TBeatPlan &plan, int count, int tempo = 96)
{
    QStringList words;
    for (int i = 0; i < count; ++i) {
        words << Word(plan.Beat(plan.Next(), tempo));
        plan.Advance();
    }
    return words.join(QLatin1Char(' '));
}

TBeatSettings Sounding(int soundType = stSystemBeep, bool accent = true)
{
    TBeatSettings settings;
    settings.soundType = soundType;
    settings.accent = accent;
    return settings;
}

TBeatSettings Trainer(int step, int bars, int top, int subdivision = 1)
{
    TBeatSettings settings = Sounding();
    settings.trainerStep = step;
    settings.trainerBars = bars;
    settings.trainerTop = top;
    settings.subdivision = subdivision;
    return settings;
}

} // namespace

class BeatPlanTest : public QObject {
    Q_OBJECT
private slots:
    void patterns_data();
    void patterns();
    void patternChangeMidBar_data();
    void patternChangeMidBar();
    void trainer_data();
    void trainer();
    void trainerCountsFromTheRestart_data();
    void trainerCountsFromTheRestart();
    void silentBeats_data();
    void silentBeats();
    void stopAndStartBeginTheBar_data();
    void stopAndStartBeginTheBar();
};

void BeatPlanTest::patterns_data()
{
    QTest::addColumn<int>("pattern");
    QTest::addColumn<bool>("accent");
    QTest::addColumn<QString>("beats");
    QTest::newRow("1/1 blinks, accent on red") << 0 << true << "1^S -N 1^S -N 1^S -N";
    QTest::newRow("1/1 blinks, no accent") << 0 << false << "1^N -N 1^N -N 1^N -N";
    QTest::newRow("2/4") << 1 << true << "1^S 2N 1^S 2N 1^S 2N";
    QTest::newRow("3/4") << 2 << true << "1^S 2N 3N 1^S 2N 3N";
    QTest::newRow("4/4") << 3 << true << "1^S 2N 3N 4N 1^S 2N";
    QTest::newRow("4/4, no accent") << 3 << false << "1^N 2N 3N 4N 1^N 2N";
}

// Each beat's light, bar position and level follow from its count since
// the restart alone: asked again, or far on, it answers the same.
void BeatPlanTest::patterns()
{
    QFETCH(int, pattern);
    QFETCH(bool, accent);
    QFETCH(QString, beats);
    TBeatPlan plan;
    plan.Configure(Sounding(stMidi, accent));
    plan.SetPattern(pattern);
    QCOMPARE(plan.BeatsPerBar(), pattern + 1);
    QCOMPARE(Play(plan, 6), beats);
    const QStringList words = beats.split(QLatin1Char(' '));
    // Bars of 1 to 4 beats and the blink of 2 all divide 12, and each of
    // these falls within the first six of its twelve.
    for (int64_t k : {int64_t(0), int64_t(5), int64_t(1'000'001), int64_t(12'000'000'003), int64_t(123'456'789'012)}) {
        const TBeat beat = plan.Beat(k, 96);
        QCOMPARE(Word(beat), words[int(k % 12)]);
        QCOMPARE(beat.clicks, 1);
        QCOMPARE(beat.tempo, 96);
        QVERIFY(!beat.stepsTempo);
    }
}

void BeatPlanTest::patternChangeMidBar_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("played"); // beats of it before the change
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("beats"); // after the change
    QTest::newRow("4/4 to 3/4 on the third beat") << 3 << 2 << 2 << "1^S 2N 3N 1^S";
    QTest::newRow("3/4 to 4/4 on the last beat") << 2 << 5 << 3 << "1^S 2N 3N 4N";
    QTest::newRow("2/4 to 1/1 on the second beat") << 1 << 1 << 0 << "1^S -N 1^S -N";
    QTest::newRow("1/1 to 2/4 after a white beat") << 0 << 2 << 1 << "1^S 2N 1^S 2N";
    QTest::newRow("1/1 to 1/1 after a red beat") << 0 << 1 << 0 << "1^S -N 1^S -N";
    QTest::newRow("4/4 to 4/4 mid-bar") << 3 << 3 << 3 << "1^S 2N 3N 4N";
}

// A new pattern, or the same one chosen again, begins at the bar's first
// beat, accent and all, however far into the bar it came.
void BeatPlanTest::patternChangeMidBar()
{
    QFETCH(int, from);
    QFETCH(int, played);
    QFETCH(int, to);
    QFETCH(QString, beats);
    TBeatPlan plan;
    plan.Configure(Sounding());
    plan.SetPattern(from);
    Play(plan, played);
    QCOMPARE(plan.Next(), int64_t(played));
    plan.SetPattern(to);
    QCOMPARE(plan.Pattern(), to);
    QCOMPARE(plan.Next(), int64_t(0));
    QCOMPARE(Play(plan, 4), beats);
}

void BeatPlanTest::trainer_data()
{
    QTest::addColumn<int>("pattern");
    QTest::addColumn<int>("subdivision");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("bars");
    QTest::addColumn<int>("top");
    QTest::addColumn<QList<int>>("tempos"); // each beat's, from beat 0

    auto runs = [](std::initializer_list<std::pair<int, int>> list) {
        QList<int> tempos;
        for (const auto &[tempo, beats] : list)
            for (int i = 0; i < beats; ++i)
                tempos << tempo;
        return tempos;
    };
    QTest::newRow("4/4 in eighths, +4 every 2 bars up to 80")
        << 3 << 2 << 60 << 4 << 2 << 80 << runs({{60, 8}, {64, 8}, {68, 8}, {72, 8}, {76, 8}, {80, 12}});
    QTest::newRow("3/4 in triplets, +5 every bar up to 72")
        << 2 << 3 << 60 << 5 << 1 << 72 << runs({{60, 3}, {65, 3}, {70, 3}, {72, 6}});
    QTest::newRow("1/1 in sixteenths, a bar a beat, +20 every 3 up to 208")
        << 0 << 4 << 150 << 20 << 3 << 208 << runs({{150, 3}, {170, 3}, {190, 3}, {208, 6}});
    QTest::newRow("2/4, reaching the top exactly")
        << 1 << 1 << 116 << 2 << 1 << 120 << runs({{116, 2}, {118, 2}, {120, 6}});
    QTest::newRow("off") << 3 << 2 << 96 << 0 << 1 << 208 << runs({{96, 12}});
    QTest::newRow("already above the top") << 1 << 1 << 100 << 10 << 1 << 80 << runs({{100, 8}});
}

// After every so many whole bars since the restart the beat steps the tempo,
// never past its top; the stepping beat is played, clicks and all, at the
// new tempo, and every beat keeps its clicks.
void BeatPlanTest::trainer()
{
    QFETCH(int, pattern);
    QFETCH(int, subdivision);
    QFETCH(int, start);
    QFETCH(int, step);
    QFETCH(int, bars);
    QFETCH(int, top);
    QFETCH(QList<int>, tempos);
    TBeatPlan plan;
    plan.Configure(Trainer(step, bars, top, subdivision));
    plan.SetPattern(pattern);
    QList<int> played;
    int tempo = start;
    for (int k = 0; k < tempos.size(); ++k) {
        const TBeat beat = plan.Beat(plan.Next(), tempo);
        // Asked a tick ahead, at the tempo then, it answers as at its own tick.
        const TBeat again = plan.Beat(k, tempo);
        QCOMPARE(again.tempo, beat.tempo);
        QCOMPARE(beat.stepsTempo, beat.tempo != tempo);
        // A step begins a bar; in "1/1" every beat does, the blink aside.
        if (beat.stepsTempo && pattern > 0)
            QVERIFY(beat.first);
        QCOMPARE(beat.clicks, subdivision);
        played << beat.tempo;
        tempo = beat.tempo;
        plan.Advance();
    }
    QCOMPARE(played, tempos);
}

void BeatPlanTest::trainerCountsFromTheRestart_data()
{
    QTest::addColumn<int>("played"); // 4/4 beats before the restart
    QTest::addColumn<QString>("how");
    QTest::newRow("Stop after 6 beats") << 6 << "restart";
    QTest::newRow("new pattern after 7 beats") << 7 << "pattern";
    QTest::newRow("Stop just before a step") << 3 << "restart";
}

// The trainer's bars are whole bars since the restart: a Stop or a new
// pattern makes the bar in progress count for nothing.
void BeatPlanTest::trainerCountsFromTheRestart()
{
    QFETCH(int, played);
    QFETCH(QString, how);
    TBeatPlan plan;
    plan.Configure(Trainer(2, 1, 208));
    plan.SetPattern(3);
    int tempo = 100;
    for (int i = 0; i < played; ++i) {
        tempo = plan.Beat(plan.Next(), tempo).tempo;
        plan.Advance();
    }
    const int before = tempo;
    if (how == QLatin1String("pattern"))
        plan.SetPattern(3);
    else
        plan.Restart();
    QList<int> steps;
    for (int k = 0; k < 9; ++k) {
        const TBeat beat = plan.Beat(plan.Next(), tempo);
        if (beat.stepsTempo)
            steps << k;
        tempo = beat.tempo;
        plan.Advance();
    }
    QCOMPARE(steps, QList<int>({4, 8}));
    QCOMPARE(tempo, before + 4);
}

void BeatPlanTest::silentBeats_data()
{
    QTest::addColumn<int>("soundType");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<QString>("beats");
    QTest::newRow("bell, muted") << int(stSystemBeep) << true << "1^. 2. 3. 1^. 2. 3.";
    QTest::newRow("MIDI, muted") << int(stMidi) << true << "1^. 2. 3. 1^. 2. 3.";
    QTest::newRow("no sound") << int(stNoSound) << false << "1^. 2. 3. 1^. 2. 3.";
    QTest::newRow("no sound, muted") << int(stNoSound) << true << "1^. 2. 3. 1^. 2. 3.";
    QTest::newRow("bell") << int(stSystemBeep) << false << "1^S 2N 3N 1^S 2N 3N";
}

// Muted, or with no sound chosen, every beat and its clicks are silent; the
// lights and the bar go on, and so does the trainer. Unmuted, the next beat
// sounds again where the bar stands.
void BeatPlanTest::silentBeats()
{
    QFETCH(int, soundType);
    QFETCH(bool, muted);
    QFETCH(QString, beats);
    TBeatPlan plan;
    TBeatSettings settings = Trainer(4, 1, 208, 3);
    settings.soundType = soundType;
    plan.Configure(settings);
    plan.SetPattern(2);
    plan.SetMuted(muted);
    QCOMPARE(Play(plan, 6), beats);
    const bool silent = muted || soundType == stNoSound;
    QCOMPARE(plan.Beat(1, 96).clicks, silent ? 1 : 3);
    // The trainer steps on the second bar's first beat all the same.
    QCOMPARE(plan.Beat(3, 96).tempo, 100);
    plan.SetMuted(false);
    QCOMPARE(plan.Next(), int64_t(6));
    QCOMPARE(Play(plan, 2), soundType == stNoSound ? QStringLiteral("1^. 2.") : QStringLiteral("1^S 2N"));
}

void BeatPlanTest::stopAndStartBeginTheBar_data()
{
    QTest::addColumn<int>("pattern");
    QTest::addColumn<int>("played");
    QTest::addColumn<QString>("beats"); // after Stop and Start
    QTest::newRow("4/4, stopped on the third beat") << 3 << 3 << "1^S 2N 3N 4N 1^S";
    QTest::newRow("1/1, stopped after a red beat") << 0 << 1 << "1^S -N 1^S -N 1^S";
    QTest::newRow("3/4, stopped at the bar's end") << 2 << 3 << "1^S 2N 3N 1^S 2N";
    QTest::newRow("2/4, never played") << 1 << 0 << "1^S 2N 1^S 2N 1^S";
}

// Stop and Start begin again at the bar's first beat, with the accent; the
// settings and the pattern stay as they were.
void BeatPlanTest::stopAndStartBeginTheBar()
{
    QFETCH(int, pattern);
    QFETCH(int, played);
    QFETCH(QString, beats);
    TBeatPlan plan;
    const TBeatSettings settings = Sounding();
    plan.Configure(settings);
    plan.SetPattern(pattern);
    Play(plan, played);
    plan.Restart(); // Stop
    QCOMPARE(plan.Next(), int64_t(0));
    plan.Restart(); // Start
    QCOMPARE(plan.Pattern(), pattern);
    QVERIFY(plan.Settings() == settings);
    QCOMPARE(Play(plan, 5), beats);
}

QTEST_MAIN(BeatPlanTest)
#include "tst_beatplan.moc"
