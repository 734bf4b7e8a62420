// The stream's keeper hands each new callback thread to be raised to
// real-time priority, once, and again when a reopened stream calls back on
// another thread; and opens the stream at once when a sound server makes
// its socket, not at the next retry.

#include "OfflineAudio.h"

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

QTEST_GUILESS_MAIN(StreamKeeperTest)
#include "tst_streamkeeper.moc"
