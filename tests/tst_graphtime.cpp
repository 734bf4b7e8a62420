// When a graph-driven stream's frames are heard: a graph of cycles on a
// clock of its own, with the steps a null sink's timer makes at a change of
// quantum, breaks in the flow and resampling.

#include "platform/audio/GraphTime.h"

#include <QtTest>

#include <cmath>
#include <vector>

using platform::GraphTime;

namespace {

// A graph whose driver runs at `graphRate` on a clock `ppm` fast, with a
// stream at `streamRate`. Each cycle is a quantum of ticks; the stream
// writes what the quantum holds at its own rate.
struct Graph {
    unsigned graphRate = 48000;
    unsigned streamRate = 48000;
    double ppm = 0;
    double delayTicks = 256;
    // The delay as reported wobbles by this much from cycle to cycle, as a
    // card's buffer read at each wake-up does; the frames flow on evenly.
    double delayWobble = 0;

    // One cycle of `quantum` ticks.
    struct Step {
        unsigned quantum;
        bool skipped = false;   // the stream wrote nothing in it
    };

    // A tick as the card's crystal makes it, on the system clock.
    double tickNs() const { return 1e9 / graphRate / (1 + ppm * 1e-6); }
};

struct Run {
    std::vector<int64_t> playNs;     // per written cycle, as reported
    std::vector<double> trueNs;      // when its first frame is truly heard
    std::vector<bool> underflow;
};

// Runs cycles of the given quanta. A null sink's timer is set for the
// quantum before: the cycle after the first of a new quantum starts as late
// (or as soon) as the old quantum's length said, and its time keeps that step.
Run Drive(const Graph &graph, const std::vector<Graph::Step> &steps, bool nullSinkSteps)
{
    GraphTime time(graph.streamRate);
    Run run;
    const double nominalTickNs = 1e9 / graph.graphRate;
    const unsigned first = steps.empty() ? 0 : steps.front().quantum;
    double nowNs = 1e12;
    // The device's true delay, which its first report gives.
    double heardNs = nowNs + (graph.delayTicks + first) * graph.tickNs();
    uint64_t ticks = 0;
    // A resampler's input frames not yet turned into ticks: the stream
    // writes what the cycle needs beyond them, in whole frames.
    double held = 0;
    unsigned timerQuantum = first;
    for (const Graph::Step &step : steps) {
        const double need = double(step.quantum) * graph.streamRate / graph.graphRate;
        if (!step.skipped) {
            const auto frames = unsigned(std::ceil(need - held - 1e-9));
            GraphTime::Cycle cycle;
            cycle.nowNs = int64_t(std::llround(nowNs));
            cycle.ticks = ticks;
            cycle.tickNs = nominalTickNs;
            // Reported with the quantum, as devices report it; frames
            // already flowing are heard as they flow all the same.
            cycle.delayTicks = graph.delayTicks + step.quantum + graph.delayWobble * double(int(ticks / step.quantum % 3) - 1);
            cycle.heldFrames = held;
            cycle.frames = frames;
            const GraphTime::Heard heard = time.Next(cycle);
            run.playNs.push_back(heard.playNs);
            run.trueNs.push_back(heardNs + held * 1e9 / graph.streamRate / (1 + graph.ppm * 1e-6));
            run.underflow.push_back(heard.underflow);
            held += frames - need;
        }
        // The device plays a quantum a cycle, of the stream or, when it
        // wrote nothing, of silence.
        heardNs += step.quantum * graph.tickNs();
        nowNs += (nullSinkSteps ? timerQuantum : step.quantum) * graph.tickNs();
        timerQuantum = step.quantum;
        ticks += step.quantum;
    }
    return run;
}

std::vector<Graph::Step> Quanta(std::initializer_list<std::pair<unsigned, int>> runs)
{
    std::vector<Graph::Step> steps;
    for (const auto &[quantum, count] : runs)
        for (int i = 0; i < count; ++i)
            steps.push_back({quantum});
    return steps;
}

} // namespace

class GraphTimeTest : public QObject {
    Q_OBJECT
private slots:
    void framesHeardAsTheyFlow_data();
    void framesHeardAsTheyFlow();
    void breakTakesTheDelayAfresh_data();
    void breakTakesTheDelayAfresh();
};

void GraphTimeTest::framesHeardAsTheyFlow_data()
{
    QTest::addColumn<unsigned>("graphRate");
    QTest::addColumn<unsigned>("streamRate");
    QTest::addColumn<double>("ppm");
    QTest::addColumn<bool>("nullSinkSteps");
    QTest::addColumn<double>("wobble");
    QTest::addColumn<QList<int>>("quanta"); // pairs: quantum, cycles

    QTest::newRow("steady 2048") << 48000u << 48000u << 0.0 << false << 0.0 << QList<int>{2048, 300};
    QTest::newRow("steady 1024, crystal 100 ppm fast") << 48000u << 48000u << 100.0 << false << 0.0 << QList<int>{1024, 600};
    QTest::newRow("steady 256, crystal 100 ppm slow") << 48000u << 48000u << -100.0 << false << 0.0 << QList<int>{256, 2000};
    QTest::newRow("quantum 2048 to 1024 and back")
        << 48000u << 48000u << 0.0 << false << 0.0 << QList<int>{2048, 100, 1024, 150, 2048, 100, 1024, 150, 2048, 50};
    QTest::newRow("quantum changes, a null sink's steps")
        << 48000u << 48000u << 0.0 << true << 0.0 << QList<int>{2048, 100, 1024, 150, 2048, 100, 1024, 150, 2048, 50};
    QTest::newRow("quantum changes every cycle, null sink")
        << 48000u << 48000u << 0.0 << true << 0.0 << QList<int>{2048, 3, 1024, 1, 512, 1, 2048, 1, 256, 2, 2048, 20};
    QTest::newRow("graph at 44.1 kHz, stream at 48, quantum changes")
        << 44100u << 48000u << 0.0 << true << 0.0 << QList<int>{1024, 200, 512, 100, 2048, 100};
    QTest::newRow("quantum changes, null sink, crystal 100 ppm fast")
        << 48000u << 48000u << 100.0 << true << 0.0 << QList<int>{2048, 100, 1024, 150, 2048, 100, 256, 300, 2048, 50};
    QTest::newRow("delay reported unevenly") << 48000u << 48000u << 0.0 << false << 3.0 << QList<int>{1024, 300};
    QTest::newRow("graph at 48 kHz, stream at 44.1, 50 ppm fast")
        << 48000u << 44100u << 50.0 << false << 0.0 << QList<int>{1024, 400};
}

void GraphTimeTest::framesHeardAsTheyFlow()
{
    QFETCH(unsigned, graphRate);
    QFETCH(unsigned, streamRate);
    QFETCH(double, ppm);
    QFETCH(bool, nullSinkSteps);
    QFETCH(double, wobble);
    QFETCH(QList<int>, quanta);
    Graph graph;
    graph.graphRate = graphRate;
    graph.streamRate = streamRate;
    graph.ppm = ppm;
    graph.delayWobble = wobble;
    std::vector<Graph::Step> steps;
    for (qsizetype i = 0; i + 1 < quanta.size(); i += 2)
        for (int k = 0; k < quanta[i + 1]; ++k)
            steps.push_back({unsigned(quanta[i])});

    const Run run = Drive(graph, steps, nullSinkSteps);
    // The first cycle sets the delay, as its report says it in nominal
    // ticks: where the device truly plays, but for the wobble of that one
    // report and the crystal's error over the delay.
    const double first = double(run.playNs[0]) - run.trueNs[0];
    const double delayNs = (graph.delayTicks + quanta[0]) * 1e9 / graphRate;
    QVERIFY2(std::fabs(first) <= 50 + wobble * 1e9 / graphRate + std::fabs(ppm) * 1e-6 * delayNs,
             qPrintable(QString("the first cycle reported %1 ns from where it is heard").arg(first, 0, 'f', 1)));
    // Each cycle's first frame heard where it truly is, against the first
    // cycle's: within the rounding of the graph's nanoseconds, far below a
    // frame (20833 ns).
    for (size_t i = 0; i < run.playNs.size(); ++i) {
        QVERIFY2(!run.underflow[i], qPrintable(QString("cycle %1 told as a break").arg(i)));
        const double off = double(run.playNs[i] - run.playNs[0]) - (run.trueNs[i] - run.trueNs[0]);
        QVERIFY2(std::fabs(off) <= 50,
                 qPrintable(QString("cycle %1 reported %2 ns from where it is heard").arg(i).arg(off, 0, 'f', 1)));
    }
}

void GraphTimeTest::breakTakesTheDelayAfresh_data()
{
    QTest::addColumn<unsigned>("quantum");
    QTest::addColumn<int>("skipped"); // cycles the stream missed, after 50

    QTest::newRow("one cycle of 1024 missed") << 1024u << 1;
    QTest::newRow("a second of 2048 missed") << 2048u << 24;
    QTest::newRow("one cycle of 256 missed") << 256u << 1;
}

void GraphTimeTest::breakTakesTheDelayAfresh()
{
    QFETCH(unsigned, quantum);
    QFETCH(int, skipped);
    Graph graph;
    std::vector<Graph::Step> steps = Quanta({{quantum, 50}});
    for (int i = 0; i < skipped; ++i)
        steps.push_back({quantum, true});
    for (int i = 0; i < 50; ++i)
        steps.push_back({quantum});

    const Run run = Drive(graph, steps, false);
    QCOMPARE(run.playNs.size(), size_t(100));
    for (size_t i = 0; i < run.playNs.size(); ++i) {
        // Told once, at the first cycle after the break; heard where the
        // device plays it on either side.
        QCOMPARE(bool(run.underflow[i]), i == 50);
        const double off = double(run.playNs[i]) - run.trueNs[i];
        QVERIFY2(std::fabs(off) <= 50, qPrintable(QString("cycle %1 off by %2 ns").arg(i).arg(off, 0, 'f', 1)));
    }
}

QTEST_APPLESS_MAIN(GraphTimeTest)
#include "tst_graphtime.moc"
