#pragma once
// The one owner of the audio stream: opens it when a beat starts or a sound
// is asked for, reopens it after the sound server comes back, and parks or
// closes it a little after the last sound, all on a thread of its own, so
// that the UI thread never waits for a sound server that does not answer.

#include "platform/audio/AudioOut.h"
#include "platform/audio/ServerNews.h"
#include "platform/time/Ticks.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// What the windows need of the sound output: that it be open while a beat
// runs or the sound settings are being tried, and that what was posted
// ahead can be taken back.
class SoundOutput {
public:
    // The windows post each beat whose instant falls within this of the
    // next tick, the next beat at least, when the tick before it is handled.
    static constexpr int64_t PostAheadNs = 500'000'000;

    virtual ~SoundOutput() = default;
    // While any hold lasts the stream is kept open; once none does, it
    // stops a little after the last sound.
    virtual void Hold() = 0;
    virtual void Release() = 0;
    // UI thread: what was posted for an instant after `instantNs` is taken
    // back, also where the sound server already holds it, as far as it allows.
    virtual void Revoke(int64_t instantNs) = 0;
    // UI thread: nothing is heard after `instantNs`, neither what was
    // posted nor what still rings (Stop, Mute).
    virtual void Silence(int64_t instantNs) = 0;
};

class StreamKeeper final : public SoundOutput {
public:
    // How often the keeper looks at the stream while it is wanted.
    static constexpr int64_t PollNs = 250'000'000;
    // A failed open is tried again this often while the stream is wanted.
    static constexpr int64_t RetryNs = 2'000'000'000;
    // The stream stays open this long after the last sound was posted.
    static constexpr int64_t LingerNs = 4'000'000'000;
    // A call into the sound server taking longer than this is a hung server.
    static constexpr int64_t HungNs = 2'000'000'000;
    // Once a server's socket has appeared, a failed open is tried again
    // this often, this many times: the server may not listen yet.
    static constexpr int64_t AppearedRetryNs = 50'000'000;
    static constexpr int AppearedRetries = 20;
    // A break of the stream this soon after a suspend or a resume is the
    // suspend's, and told as one.
    static constexpr int64_t SuspendBreakNs = 2'000'000'000;

    // `promote` is given each new callback thread of the stream (its kernel
    // id), to raise its priority; it may block, and runs on the keeper's thread.
    // `serverFolders` are where sound servers make their sockets: one made
    // there while no stream plays is tried at once, not at the next retry.
    // `news`, where given, is what the device counts of the server's doings.
    StreamKeeper(AudioOut &out, TickSource &ticks, std::function<void(int tid)> promote = {},
                 std::vector<std::string> serverFolders = {}, const ServerNews *news = nullptr);
    // Shutdown(), then, if the server hangs, leaves the thread to the process's end.
    ~StreamKeeper() override;
    StreamKeeper(const StreamKeeper &) = delete;
    StreamKeeper &operator=(const StreamKeeper &) = delete;

    void Hold() override;
    void Release() override;
    void Revoke(int64_t instantNs) override { out_.Revoke(instantNs); }
    void Silence(int64_t instantNs) override { out_.Silence(instantNs); }
    // Closes the stream and ends the keeper's thread, waiting at most
    // `timeoutNs`; false when a call into the sound server is still hanging.
    bool Shutdown(int64_t timeoutNs = HungNs);
    // A call into the sound server has been hanging for longer than HungNs.
    bool Hung() const;
    // For tests to wait on: how many times the keeper has looked at the
    // stream, and how many looks had begun at the last Hold, Release or
    // wake. Only a look begun after a wake sees it, so a test waits for
    // Passes() to exceed PassesBegunAtWake().
    uint64_t Passes() const { return passes_.load(); }
    uint64_t PassesBegunAtWake() const { return begunAtWake_.load(); }

private:
    void Run();
    // The watch's thread: sleeps until something is made in the folders.
    void Watch();
    void WatchFolders();
    void Wake();
    void TellIfHung();
    void Report();

    AudioOut &out_;
    TickSource &ticks_;
    std::function<void(int)> promote_;
    std::mutex lock_;
    std::condition_variable changed_;
    int holds_ = 0;         // guarded by lock_
    bool woken_ = false;    // guarded by lock_
    bool quit_ = false;     // guarded by lock_
    bool ended_ = false;    // guarded by lock_
    bool appeared_ = false; // guarded by lock_: something was made where servers listen
    std::atomic<int64_t> busySince_{0}; // when the pending server call began; 0 for none
    std::atomic<uint64_t> passes_{0};
    std::atomic<uint64_t> begun_{0};       // written under lock_
    std::atomic<uint64_t> begunAtWake_{0}; // written under lock_
    bool reportedHang_ = false;         // UI thread: told of the hang under way
    // Keeper's thread only.
    int64_t nextTry_ = 0;
    int promoted_ = 0; // the callback thread last given to promote_
    int quickRetries_ = 0;
    uint64_t loggedLate_ = 0;
    uint64_t loggedDropped_ = 0;
    uint64_t loggedReanchors_ = 0;
    uint64_t loggedUnderflows_ = 0;
    uint64_t loggedRaises_ = 0;
    uint64_t loggedSuspends_ = 0;
    uint64_t loggedResumes_ = 0;
    uint64_t suspendBreaks_ = 0; // breaks a suspend or a resume may still explain
    int64_t suspendBreaksUntilNs_ = 0;
    int64_t lastReportNs_ = 0;
    const ServerNews *news_;
    std::vector<std::string> serverFolders_;
    int inotify_ = -1;
    int stopWatch_ = -1; // an eventfd that ends the watch
    std::thread watch_;
    std::thread thread_; // last: starts once the rest is ready
};

} // namespace platform
