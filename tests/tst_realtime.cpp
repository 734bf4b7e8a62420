// Real-time priority for the threads that keep time: a thread at normal
// priority is raised, one a sound library already runs higher keeps its own.

#include "platform/time/Realtime.h"

#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A thread that waits until told to end, so its scheduling can be read.
class IdleThread {
public:
    // The lambda records the thread's kernel id under the lock and wakes the constructor, then
    // sleeps until done_ is set; the constructor waits for a nonzero tid_, so Tid() is valid once
    // construction returns.
    IdleThread()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The kernel thread id is what sched_setscheduler and sched_getparam take for one
              // thread; std::thread's own id cannot be passed to them.
              tid_ = int(syscall(SYS_gettid));
              changed_.notify_all();
              changed_.wait(lock, [this] { return done_; });
          })
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return tid_ != 0; });
    }
    // done_ is set under the lock before notifying, so the thread's wait predicate cannot miss it;
    // join then returns once the lambda ends.
    ~IdleThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    int Tid() const { return tid_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int tid_ = 0;
    bool done_ = false;
    // Declared last, so the mutex, condition variable and flags are initialised before the thread
    // that uses them starts.
    std::thread thread_;
};

bool SetPolicy(int tid, int policy, int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(tid, policy, &param) == 0;
}

} // namespace

class TestRealtime : public QObject {
    Q_OBJECT

private slots:
    void raisedOrKept_data()
    {
        QTest::addColumn<int>("policyBefore");
        QTest::addColumn<int>("priorityBefore");
        QTest::addColumn<int>("policyAfter");
        QTest::addColumn<int>("priorityAfter");
        const int ours = platform::RealtimePriority::Priority;
        // Each row is the policy and priority set before Raise, then those expected after it: a
        // lower or normal thread ends at SCHED_RR with ours, and an equal or FIFO one is left
        // unchanged.
        QTest::newRow("normal thread raised") << int(SCHED_OTHER) << 0 << int(SCHED_RR) << ours;
        QTest::newRow("lower real-time raised") << int(SCHED_RR) << ours - 2 << int(SCHED_RR) << ours;
        QTest::newRow("the same kept") << int(SCHED_RR) << ours << int(SCHED_RR) << ours;
        QTest::newRow("a sound library's FIFO kept") << int(SCHED_FIFO) << 88 << int(SCHED_FIFO) << 88;
    }
    void raisedOrKept()
    {
        QFETCH(int, policyBefore);
        QFETCH(int, priorityBefore);
        QFETCH(int, policyAfter);
        QFETCH(int, priorityAfter);
        IdleThread thread;
        // Real-time scheduling needs a privilege a test machine may lack.
        if (!SetPolicy(thread.Tid(), SCHED_FIFO, 1))
            QSKIP("real-time scheduling is not allowed here");
        // The FIFO 1 call above only probes permission; this applies the row's starting policy.
        QVERIFY(SetPolicy(thread.Tid(), policyBefore, priorityBefore));

        platform::RealtimePriority realtime;
        QVERIFY(realtime.Raise(thread.Tid()));

        // The reset-on-fork flag is masked off because sched_getscheduler reports it OR'ed into
        // the policy.
        QCOMPARE(sched_getscheduler(thread.Tid()) & ~SCHED_RESET_ON_FORK, policyAfter);
        sched_param param{};
        QCOMPARE(sched_getparam(thread.Tid(), &param), 0);
        QCOMPARE(param.sched_priority, priorityAfter);
    }
};

QTEST_GUILESS_MAIN(TestRealtime)
#include "tst_realtime.moc"
