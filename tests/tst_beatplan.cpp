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
    void meters_data();
    void meters();
    void levels_data();
    void levels();
    void accentInUse_data();
    void accentInUse();
    void countIn_data();
    void countIn();
    void patternChangeDuringCountIn();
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

void BeatPlanTest::meters_data()
{
    QTest::addColumn<int>("pattern");
    QTest::addColumn<bool>("accent");
    QTest::addColumn<QString>("groups"); // "^" where a group begins, "." elsewhere
    QTest::addColumn<QString>("beats");  // a bar and the next bar's first beat
    QTest::newRow("5/4") << 4 << true << "^...." << "1^S 2N 3N 4N 5N 1^S";
    QTest::newRow("6/8") << 5 << true << "^..^.." << "1^S 2N 3N 4S 5N 6N 1^S";
    QTest::newRow("7/8 as 2+2+3") << 6 << true << "^.^.^.." << "1^S 2N 3S 4N 5S 6N 7N 1^S";
    QTest::newRow("9/8") << 7 << true << "^..^..^.." << "1^S 2N 3N 4S 5N 6N 7S 8N 9N 1^S";
    QTest::newRow("12/8") << 8 << true << "^..^..^..^.."
                          << "1^S 2N 3N 4S 5N 6N 7S 8N 9N 10S 11N 12N 1^S";
    QTest::newRow("12/8, no accent") << 8 << false << "^..^..^..^.."
                                     << "1^N 2N 3N 4N 5N 6N 7N 8N 9N 10N 11N 12N 1^N";
    QTest::newRow("7/8, no accent") << 6 << false << "^.^.^.." << "1^N 2N 3N 4N 5N 6N 7N 1^N";
    // The four of old have one group: the bar.
    QTest::newRow("4/4") << 3 << true << "^..." << "1^S 2N 3N 4N 1^S";
}

// Each meter has a light a beat; with the accent on, every group's first
// beat is strong, and the bar's first is the bar's.
void BeatPlanTest::meters()
{
    QFETCH(int, pattern);
    QFETCH(bool, accent);
    QFETCH(QString, groups);
    QFETCH(QString, beats);
    TBeatPlan plan;
    plan.Configure(Sounding(stMidi, accent));
    plan.SetPattern(pattern);
    QCOMPARE(plan.Pattern(), pattern);
    QCOMPARE(plan.BeatsPerBar(), int(groups.size()));
    QString starts;
    for (int i = 0; i < groups.size(); ++i)
        starts += TBeatPlan::GroupStart(pattern, i) ? QLatin1Char('^') : QLatin1Char('.');
    QCOMPARE(starts, groups);
    QCOMPARE(TBeatPlan::Compound(pattern), groups.count(QLatin1Char('^')) > 1);
    QCOMPARE(Play(plan, int(beats.split(QLatin1Char(' ')).size())), beats);
    // Far on, the bar stands where the count says.
    const QStringList words = beats.split(QLatin1Char(' '));
    const int64_t far = int64_t(groups.size()) * 1'000'003 + 2;
    QCOMPARE(Word(plan.Beat(far, 96)), words[int(far % groups.size())]);
}

void BeatPlanTest::levels_data()
{
    QTest::addColumn<int>("pattern");
    QTest::addColumn<bool>("accent");
    QTest::addColumn<QString>("levels"); // as set for the pattern
    QTest::addColumn<QString>("beats");
    QTest::newRow("4/4, one of each") << 3 << false << "3210" << "1^S 2N 3s 4. 1^S";
    QTest::newRow("4/4, accent on, levels rule") << 3 << true << "2223" << "1^N 2N 3N 4S 1^N";
    QTest::newRow("7/8, silent group starts") << 6 << true << "0202022" << "1^. 2N 3. 4N 5. 6N 7N 1^.";
    QTest::newRow("5/4, all soft") << 4 << false << "11111" << "1^s 2s 3s 4s 5s 1^s";
    QTest::newRow("1/1, strong: the white beat normal") << 0 << false << "3" << "1^S -N 1^S";
    QTest::newRow("1/1, soft: both") << 0 << true << "1" << "1^s -s 1^s";
    QTest::newRow("1/1, silent: both") << 0 << true << "0" << "1^. -. 1^.";
    // Levels that do not fit the pattern are not in force.
    QTest::newRow("too short: the default") << 3 << true << "321" << "1^S 2N 3N 4N 1^S";
    QTest::newRow("too long: the default") << 1 << false << "333" << "1^N 2N 1^N";
    QTest::newRow("not a level: the default") << 2 << true << "342" << "1^S 2N 3N 1^S";
    QTest::newRow("empty: the default") << 5 << true << "" << "1^S 2N 3N 4S 5N 6N 1^S";
}

// Each beat sounds at the level set for it, strong, normal, soft or silent,
// and its light goes on all the same; another pattern keeps its own.
void BeatPlanTest::levels()
{
    QFETCH(int, pattern);
    QFETCH(bool, accent);
    QFETCH(QString, levels);
    QFETCH(QString, beats);
    TBeatSettings settings = Sounding(stMidi, accent);
    settings.subdivision = 2;
    settings.levels[size_t(pattern)] = levels.toStdString();
    // Another pattern's levels change nothing here.
    settings.levels[size_t((pattern + 1) % PatternCount)] = std::string(12, '0');
    TBeatPlan plan;
    plan.Configure(settings);
    plan.SetPattern(pattern);
    QCOMPARE(Play(plan, int(beats.split(QLatin1Char(' ')).size())), beats);
    for (int64_t k = 0; k < plan.BeatsPerBar(); ++k) {
        const TBeat beat = plan.Beat(k, 96);
        // A silent beat has no clicks either; the others keep theirs.
        QCOMPARE(beat.clicks, beat.level == TBeatLevel::Silent ? 1 : 2);
        QCOMPARE(beat.light, pattern == 0 ? 0 : int(k));
    }
    // Muted is silent, whatever the levels.
    plan.SetMuted(true);
    QCOMPARE(plan.Beat(0, 96).level, TBeatLevel::Silent);
}

void BeatPlanTest::accentInUse_data()
{
    QTest::addColumn<bool>("accent");
    QTest::addColumn<bool>("countIn");
    QTest::addColumn<int>("pattern"); // whose levels are set
    QTest::addColumn<QString>("levels");
    QTest::addColumn<bool>("uses");
    QTest::newRow("nothing strong") << false << false << 3 << "2212" << false;
    QTest::newRow("accent") << true << false << 3 << "" << true;
    QTest::newRow("accent, every beat set below") << true << false << 0 << "2" << true;
    QTest::newRow("a count-in") << false << true << 3 << "" << true;
    QTest::newRow("a strong beat in 9/8") << false << false << 7 << "222223222" << true;
    QTest::newRow("a strong beat that does not fit") << false << false << 7 << "2222232" << false;
}

// A player caches the accent's sound only when some beat may sound it.
void BeatPlanTest::accentInUse()
{
    QFETCH(bool, accent);
    QFETCH(bool, countIn);
    QFETCH(int, pattern);
    QFETCH(QString, levels);
    QFETCH(bool, uses);
    TBeatSettings settings = Sounding(stMidi, accent);
    settings.countIn = countIn;
    settings.levels[size_t(pattern)] = levels.toStdString();
    TBeatPlan plan;
    plan.Configure(settings);
    QCOMPARE(plan.UsesAccent(), uses);
}

void BeatPlanTest::countIn_data()
{
    QTest::addColumn<int>("pattern");
    QTest::addColumn<int>("soundType");
    QTest::addColumn<int>("subdivision");
    QTest::addColumn<int>("step"); // the trainer's, every bar
    QTest::addColumn<QString>("levels");
    QTest::addColumn<QString>("beats"); // "c" before a count-in beat, then each beat's tempo after "@"
    QTest::newRow("4/4, trainer +4 a bar, in triplets")
        << 3 << int(stMidi) << 3 << 4 << ""
        << "c1^S@96 c2S@96 c3S@96 c4S@96 1^S@96 2N@96 3N@96 4N@96 1^S@100 2N@100";
    QTest::newRow("3/4, levels with a silent beat: the count-in sounds each")
        << 2 << int(stSystemBeep) << 2 << 0 << "201"
        << "c1^S@96 c2S@96 c3S@96 1^N@96 2.@96 3s@96 1^N@96";
    QTest::newRow("1/1: one beat, then the blink")
        << 0 << int(stMidi) << 4 << 10 << "" << "c1^S@96 1^S@96 -N@106 1^S@116";
    QTest::newRow("7/8, trainer every bar")
        << 6 << int(stMidi) << 1 << 2 << ""
        << "c1^S@96 c2S@96 c3S@96 c4S@96 c5S@96 c6S@96 c7S@96 1^S@96 2N@96 3S@96 4N@96 5S@96 6N@96 7N@96 1^S@98";
    QTest::newRow("no sound: the lights count") << 1 << int(stNoSound) << 2 << 0 << "" << "c1^.@96 c2.@96 1^.@96";
}

// A count-in is one bar of accents, one light a beat and no clicks between;
// then the bar begins afresh, its clicks with it, and the trainer counts its
// bars from there.
void BeatPlanTest::countIn()
{
    QFETCH(int, pattern);
    QFETCH(int, soundType);
    QFETCH(int, subdivision);
    QFETCH(int, step);
    QFETCH(QString, levels);
    QFETCH(QString, beats);
    TBeatSettings settings = Trainer(step, 1, 208, subdivision);
    settings.soundType = soundType;
    settings.countIn = true;
    settings.levels[size_t(pattern)] = levels.toStdString();
    TBeatPlan plan;
    plan.Configure(settings);
    plan.SetPattern(pattern);
    // A pattern chosen while stopped has no count-in of its own: Start brings it.
    QVERIFY(!plan.CountingIn());
    plan.Restart(true);
    QVERIFY(plan.CountingIn());
    QStringList words;
    int tempo = 96;
    const int count = int(beats.split(QLatin1Char(' ')).size());
    for (int i = 0; i < count; ++i) {
        const TBeat beat = plan.Beat(plan.Next(), tempo);
        words << (beat.countIn ? QStringLiteral("c") : QString()) + Word(beat) + QStringLiteral("@")
                     + QString::number(beat.tempo);
        const bool sounds = beat.level != TBeatLevel::Silent;
        QCOMPARE(beat.clicks, beat.countIn || !sounds ? 1 : subdivision);
        tempo = beat.tempo;
        plan.Advance();
    }
    QCOMPARE(words.join(QLatin1Char(' ')), beats);
    QVERIFY(!plan.CountingIn());
    // Stop and Start without it: no count-in.
    plan.Restart(false);
    QVERIFY(!plan.Beat(0, 96).countIn);
}

// A pattern chosen during the count-in counts in its own bar; chosen after
// it, the beat goes on without one.
void BeatPlanTest::patternChangeDuringCountIn()
{
    TBeatSettings settings = Sounding(stMidi, true);
    settings.countIn = true;
    TBeatPlan plan;
    plan.Configure(settings);
    plan.SetPattern(3);
    plan.Restart(true);
    Play(plan, 2);
    plan.SetPattern(1);
    QCOMPARE(plan.Next(), int64_t(0));
    QVERIFY(plan.CountingIn());
    QCOMPARE(Play(plan, 2), QStringLiteral("1^S 2S"));
    QVERIFY(plan.Beat(1, 96).countIn);
    QVERIFY(!plan.Beat(2, 96).countIn);
    plan.SetPattern(2);
    QVERIFY(!plan.CountingIn());
    QCOMPARE(Play(plan, 4), QStringLiteral("1^S 2N 3N 1^S"));
}

QTEST_MAIN(BeatPlanTest)
#include "tst_beatplan.moc"
