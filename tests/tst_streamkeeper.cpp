// The stream's keeper hands each new callback thread to be raised to
// real-time priority, once, and again when a reopened stream calls back on
// another thread.

#include "OfflineAudio.h"

#include "platform/audio/StreamKeeper.h"

#include <QtTest>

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

QTEST_GUILESS_MAIN(StreamKeeperTest)
#include "tst_streamkeeper.moc"
