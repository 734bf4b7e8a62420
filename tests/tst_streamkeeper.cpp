// The stream's keeper hands each new callback thread to be raised to
// real-time priority, once, and again when a reopened stream calls back on
// another thread; opens the stream at once when a sound server makes its
// socket, not at the next retry; and tells the breaks of the stream as what
// was heard: a suspended sink's silence is no underrun.

#include "OfflineAudio.h"
#include "TestEnvironment.h"

#include "platform/audio/StreamKeeper.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace platform;

namespace {

// A callback thread of the stream: renders once, then lives until the end
// of the test, so that its id is not given to another.
class CallbackOn {
public:
    explicit CallbackOn(AudioOut &out)
        : thread_([this, &out] {
              std::vector<float> buffer(2 * 256);
              out.Render(buffer.data(), 256, AudioOut::Unreported, false);
              tid_.set_value(int(gettid()));
              done_.get_future().wait();
          })
    {
        tid = tid_.get_future().get();
    }
    ~CallbackOn()
    {
        done_.set_value();
        thread_.join();
    }
    CallbackOn(const CallbackOn &) = delete;
    CallbackOn &operator=(const CallbackOn &) = delete;
    int tid = 0;

private:
    std::promise<int> tid_;
    std::promise<void> done_;
    std::thread thread_;
};

// A sound system that is there or not, as the test says.
class ComingDevice final : public AudioDevice {
public:
    bool Open(AudioOut &, unsigned, unsigned) override
    {
        ++opens;
        return there.load();
    }
    bool Start() override { return there.load(); }
    void Close() override {}
    unsigned SampleRate() const override { return 48000; }
    unsigned PeriodFrames() const override { return 256; }
    std::string Name() const override { return "coming"; }
    std::atomic<bool> there{false};
    std::atomic<int> opens{0};
};

bool KeeperPass(StreamKeeper &keeper)
{
    keeper.Hold();
    keeper.Release();
    const uint64_t begun = keeper.PassesBegunAtWake();
    return QTest::qWaitFor([&] { return keeper.Passes() > begun; });
}

} // namespace

class StreamKeeperTest : public QObject {
    Q_OBJECT
private slots:
    void raisesEachCallbackThread();
    void serverThatAppearsIsTriedAtOnce_data();
    void serverThatAppearsIsTriedAtOnce();
    void breaksToldAsHeard_data();
    void breaksToldAsHeard();
};

void StreamKeeperTest::raisesEachCallbackThread()
{
    OfflineOutput o;
    std::mutex lock;
    std::vector<int> raised;
    StreamKeeper keeper(*o.out, o.ticks, [&](int tid) {
        std::lock_guard<std::mutex> guard(lock);
        raised.push_back(tid);
    });
    const auto Raised = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return raised;
    };
    keeper.Hold();
    QVERIFY(QTest::qWaitFor([&] { return o.out->Running(); }));
    QVERIFY(KeeperPass(keeper));
    QVERIFY(Raised().empty()); // no callback yet
    CallbackOn first(*o.out);
    QVERIFY(KeeperPass(keeper));
    QCOMPARE(Raised(), std::vector<int>{first.tid});
    QVERIFY(KeeperPass(keeper));
    QCOMPARE(Raised().size(), size_t(1));

    // The server went away; the stream is opened again and calls back anew.
    o.device->broken = true;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("stream stopped; restarting"));
    QVERIFY(QTest::qWaitFor([&] { return o.device->opens.load() == 2; }));
    QVERIFY(KeeperPass(keeper));
    CallbackOn second(*o.out);
    QVERIFY(KeeperPass(keeper));
    QCOMPARE(Raised(), (std::vector<int>{first.tid, second.tid}));
    keeper.Release();
}

void StreamKeeperTest::serverThatAppearsIsTriedAtOnce_data()
{
    QTest::addColumn<QString>("made"); // under the watched folder; empty for nothing
    QTest::addColumn<bool>("opened"); // before the retry falls due
    QTest::newRow("PipeWire's socket") << "pipewire-0" << true;
    QTest::newRow("PulseAudio's folder and socket, made after the keeper") << "pulse/native" << true;
    QTest::newRow("nothing made: the next retry") << "" << false;
}

// Virtual time stands still, so only the socket made can bring the retry
// forward; its server is not listening at first, so it is tried until it is.
void StreamKeeperTest::serverThatAppearsIsTriedAtOnce()
{
    QFETCH(QString, made);
    QFETCH(bool, opened);
    QTemporaryDir runtime;
    auto owned = std::make_unique<ComingDevice>();
    ComingDevice &device = *owned;
    ManualTicks ticks;
    AudioOut out(std::move(owned), ticks);
    const std::string folder = QFile::encodeName(runtime.path()).toStdString();
    StreamKeeper keeper(out, ticks, {}, {folder, folder + "/pulse"});
    keeper.Hold();
    QVERIFY(QTest::qWaitFor([&] { return device.opens.load() == 1; }));
    QVERIFY(KeeperPass(keeper));
    QCOMPARE(device.opens.load(), 1);
    if (!made.isEmpty()) {
        QVERIFY(QDir(runtime.path()).mkpath(QFileInfo(runtime.filePath(made)).path()));
        QVERIFY(QFile(runtime.filePath(made)).open(QIODevice::WriteOnly));
        QVERIFY(QTest::qWaitFor([&] { return device.opens.load() >= 2; }));
        device.there = true;
        ticks.ns += StreamKeeper::AppearedRetryNs;
    }
    if (opened) {
        QVERIFY(QTest::qWaitFor([&] { return out.Running(); }));
    } else {
        device.there = true;
        QVERIFY(KeeperPass(keeper));
        QCOMPARE(device.opens.load(), 1);
        QVERIFY(!out.Running());
    }
    keeper.Release();
}

void StreamKeeperTest::breaksToldAsHeard_data()
{
    // What happens, in order: the server suspends (s) or resumes (r) the
    // sink, the stream breaks off with an underflow (b) or jumps without
    // one (j), and the keeper looks after 1.25 s more of playback (w): it
    // tells at most once a second.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QStringList>("told"); // a part of each line told, in order
    QTest::newRow("an underrun") << "w b w" << QStringList{"a gap in the sound: the sound server ran out of sound"};
    QTest::newRow("a pause") << "w j w" << QStringList{"a gap or a jump in the sound: the sound server paused"};
    QTest::newRow("a suspend and its resume, between two looks")
        << "w s r b w" << QStringList{"suspended its output and resumed it: a silence, then the beat again"};
    QTest::newRow("a suspend that lasts, then its resume")
        << "w s b w w r b w" << QStringList{"suspended its output: silence until it resumes", "resumed its output"};
    QTest::newRow("the resume's break after it was told")
        << "w s w r w b w" << QStringList{"silence until it resumes", "resumed its output"};
    QTest::newRow("an underrun long after a resume")
        << "w s r w w w b w" << QStringList{"suspended its output and resumed it", "ran out of sound (an underrun)"};
    QTest::newRow("an underrun beside a suspend's break")
        << "w s b b w" << QStringList{"silence until it resumes", "ran out of sound (an underrun)"};
}

// Each line says what a listener heard, once: a suspend's silence and the
// breaks its resume makes are not told as underruns, but an underrun
// besides them or well after them is.
void StreamKeeperTest::breaksToldAsHeard()
{
    QFETCH(QString, events);
    QFETCH(QStringList, told);
    OfflineOutput o(48000, 256);
    ServerNews news;
    StreamKeeper keeper(*o.out, o.ticks, {}, {}, &news);
    keeper.Hold();
    QVERIFY(QTest::qWaitFor([&] { return o.out->Running(); }));
    LogCatcher log;
    std::vector<float> buffer(2 * 256);
    const int64_t t0 = o.ticks.ns;
    int64_t frame = 0, shiftNs = 0;
    // Playback as the server reports it, each request 20 ms before its
    // frames are heard; the first comes after an underflow, or where
    // playback jumped.
    auto play = [&](int64_t frames, bool underflow, int64_t jumpNs) {
        shiftNs += jumpNs;
        for (const int64_t end = frame + frames; frame < end; frame += 256, underflow = false) {
            const int64_t playNs = t0 + shiftNs + frame * 1000000000 / 48000;
            o.ticks.ns = playNs - 20'000'000;
            o.out->Render(buffer.data(), 256, playNs, underflow);
        }
    };
    play(48000, false, 0);
    for (const QString &event : events.split(' ')) {
        if (event == "s")
            news.suspends.fetch_add(1);
        else if (event == "r")
            news.resumes.fetch_add(1);
        else if (event == "b")
            play(256, true, 200'000'000);
        else if (event == "j")
            play(256, false, 200'000'000);
        else if (event == "w") {
            play(60000, false, 0);
            QVERIFY(KeeperPass(keeper));
        }
    }
    const QStringList lines = LogCatcher::All().split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == told.size(), qPrintable(LogCatcher::All()));
    for (int i = 0; i < told.size(); ++i)
        QVERIFY2(lines[i].contains(told[i]), qPrintable(lines[i]));
    keeper.Release();
}

QTEST_GUILESS_MAIN(StreamKeeperTest)
#include "tst_streamkeeper.moc"
