/*
 * Keeps an audio output stream open while sound is wanted and parks it when not, from a keeper
 * thread woken by holds, releases, posted sound or a timer. An optional second thread watches the
 * sound server's folders with inotify, so a server that appears is tried again at once. Callers
 * share lock_, woken_, holds_ and the pass counters with the keeper, and busySince_ lets them see
 * that Start, Idle or Stop is stuck. The keeper also hands the callback thread to promote_ and
 * turns the counters of the output and the server into log lines, at most once a second.
 */
#include "platform/audio/StreamKeeper.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

StreamKeeper::StreamKeeper(AudioOut &out, TickSource &ticks, std::function<void(int)> promote,
                           std::vector<std::string> serverFolders, const ServerNews *news)
    : out_(out), ticks_(ticks), promote_(std::move(promote)), news_(news),
      serverFolders_(std::move(serverFolders)), thread_([this] { Run(); })
{
    // Posting sound wakes the keeper, so a closed stream is opened without waiting for the timer.
    out_.SetOnWanted([this] { Wake(); });
    if (serverFolders_.empty())
        return;
    // Without folders, or when either descriptor fails, no watcher runs and a server that appears
    // is noticed only by polling.
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stopWatch_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_ < 0 || stopWatch_ < 0)
        return;
    WatchFolders();
    watch_ = std::thread([this] { Watch(); });
}

StreamKeeper::~StreamKeeper()
{
    // Cleared first so that the output no longer calls into a keeper being destroyed.
    out_.SetOnWanted(nullptr);
    if (watch_.joinable()) {
        const uint64_t one = 1;
        // The eventfd write ends the watcher's poll, so join returns.
        [[maybe_unused]] const ssize_t written = write(stopWatch_, &one, sizeof one);
        watch_.join();
    }
    for (const int fd : {inotify_, stopWatch_})
        if (fd >= 0)
            close(fd);
    if (!Shutdown())
        thread_.detach(); // it is stuck in the sound server; the process ends around it
}

void StreamKeeper::WatchFolders()
{
    // A folder made since (PulseAudio's own) is watched from now on; one
    // watched already keeps its watch.
    for (const std::string &folder : serverFolders_)
        inotify_add_watch(inotify_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
}

void StreamKeeper::Watch()
{
    pthread_setname_np(pthread_self(), "server watch");
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stopWatch_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0)
            continue; // a signal
        if (fds[1].revents)
            return;
        alignas(inotify_event) char events[4096];
        // The events are drained and their contents ignored: any creation or move into a watched
        // folder counts as an appearance.
        while (read(inotify_, events, sizeof events) > 0) {
        }
        WatchFolders();
        {
            std::lock_guard<std::mutex> guard(lock_);
            appeared_ = true;
            woken_ = true;
            // The pass count at the wake: Run counts a pass under the same lock, so a pass
            // numbered above this one saw the wake.
            begunAtWake_.store(begun_.load());
        }
        changed_.notify_all();
    }
}

void StreamKeeper::Hold()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Counts holds, so several holders keep the stream until each has released.
        ++holds_;
        woken_ = true;
        begunAtWake_.store(begun_.load());
    }
    changed_.notify_all();
    TellIfHung();
}

void StreamKeeper::TellIfHung()
{
    // The keeper's own thread is the one stuck, so the callers tell.
    if (!Hung()) {
        reportedHang_ = false;
        return;
    }
    if (!reportedHang_)
        qWarning("Audio output: the sound server does not answer; the beat goes on without sound");
    reportedHang_ = true;
}

void StreamKeeper::Release()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A release beyond the holds is ignored, so the count never drops below zero.
        if (holds_ > 0)
            --holds_;
        woken_ = true;
        begunAtWake_.store(begun_.load());
    }
    changed_.notify_all();
}

void StreamKeeper::Wake()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        woken_ = true;
        begunAtWake_.store(begun_.load());
    }
    changed_.notify_all();
    TellIfHung();
}

bool StreamKeeper::Hung() const
{
    // busySince_ is 0 when no server call is under way; a call counts as hung once it has lasted
    // more than HungNs.
    const int64_t since = busySince_.load();
    return since != 0 && ticks_.NowNs() - since > HungNs;
}

bool StreamKeeper::Shutdown(int64_t timeoutNs)
{
    if (!thread_.joinable())
        return true;
    std::unique_lock<std::mutex> guard(lock_);
    quit_ = true;
    changed_.notify_all();
    // Waits for ended_ rather than joining, so a keeper stuck in the server holds the caller no
    // longer than timeoutNs.
    if (!changed_.wait_for(guard, std::chrono::nanoseconds(timeoutNs), [this] { return ended_; })) {
        qWarning("Audio output: the sound server does not answer; leaving without closing the stream");
        return false;
    }
    guard.unlock();
    thread_.join();
    return true;
}

void StreamKeeper::Run()
{
    pthread_setname_np(pthread_self(), "stream keeper");
    std::unique_lock<std::mutex> guard(lock_);
    while (!quit_) {
        // Under the lock, as a wake takes the count: a pass counted after
        // the wake sees it.
        begun_.fetch_add(1);
        const int64_t now = ticks_.NowNs();
        const int64_t lastPost = out_.LastPostNs();
        // Sound is wanted while anyone holds it, or until LingerNs have passed since the last
        // post.
        const bool wanted = holds_ > 0 || (lastPost != 0 && now - lastPost < LingerNs);
        woken_ = false;
        const bool appeared = appeared_;
        appeared_ = false;
        // The lock is dropped for the device calls, which may block in the sound server.
        guard.unlock();

        const bool down = !out_.Running() || out_.Broken();
        if (appeared && down) {
            // A server may have come (back): tried now, and again soon
            // while it starts to listen.
            nextTry_ = 0;
            quickRetries_ = AppearedRetries;
        }
        // nextTry_ spaces failed starts: AppearedRetryNs apart for quickRetries_ tries after a
        // server appeared, RetryNs apart otherwise.
        if (wanted && down && now >= nextTry_) {
            busySince_.store(now);
            const bool started = out_.Start();
            busySince_.store(0);
            if (started)
                quickRetries_ = 0;
            else if (quickRetries_ > 0) {
                --quickRetries_;
                nextTry_ = ticks_.NowNs() + AppearedRetryNs;
            } else
                nextTry_ = ticks_.NowNs() + RetryNs;
        } else if (!wanted && out_.Running()) {
            // Parked where the device can, so that the next Start is heard sooner.
            busySince_.store(now);
            out_.Idle();
            busySince_.store(0);
            // With promoted_ reset, the next callback thread is handed to promote_ even if its
            // number repeats.
            promoted_ = 0;
            nextTry_ = 0;
        }
        // A reopened stream calls back on a new thread.
        const int callback = out_.CallbackThread();
        if (callback != 0 && callback != promoted_) {
            promoted_ = callback;
            if (promote_)
                promote_(callback);
        }
        Report();
        passes_.fetch_add(1);

        guard.lock();
        if (quit_)
            break;
        // Idle and closed, nothing is due until somebody asks for sound.
        const int64_t pollNs = quickRetries_ > 0 ? AppearedRetryNs : PollNs;
        // Closed and unwanted, the keeper sleeps until woken; otherwise the timer runs a pass
        // every pollNs.
        if (out_.Running() || wanted)
            changed_.wait_for(guard, std::chrono::nanoseconds(pollNs), [this] { return woken_ || quit_; });
        else
            changed_.wait(guard, [this] { return woken_ || quit_; });
    }
    guard.unlock();
    // Stop is timed through busySince_ as well, so callers can see it hang.
    busySince_.store(ticks_.NowNs());
    out_.Stop();
    busySince_.store(0);
    guard.lock();
    ended_ = true;
    changed_.notify_all();
}

void StreamKeeper::Report()
{
    // The callback may not log; it counts, and this tells, at most once a
    // second, in words that say what was heard.
    const int64_t now = ticks_.NowNs();
    if (now - lastReportNs_ < 1'000'000'000)
        return;
    const uint64_t reanchors = out_.Reanchors();
    const uint64_t late = out_.LateEvents();
    const uint64_t dropped = out_.DroppedEvents();
    const uint64_t raises = out_.LatencyRaises();
    const uint64_t suspends = news_ ? news_->suspends.load(std::memory_order_relaxed) : 0;
    const uint64_t resumes = news_ ? news_->resumes.load(std::memory_order_relaxed) : 0;
    // When no counter moved, nothing is logged and lastReportNs_ is left alone, so the next change
    // is told at once.
    if (reanchors == loggedReanchors_ && late == loggedLate_ && dropped == loggedDropped_
        && raises == loggedRaises_ && suspends == loggedSuspends_ && resumes == loggedResumes_)
        return;
    lastReportNs_ = now;
    if (raises != loggedRaises_)
        qInfo("Audio output: the sound server plays further behind than it first said; a beat is now heard "
              "%.1f ms after it", double(out_.LatencyNs()) / 1e6);
    if (suspends != loggedSuspends_ || resumes != loggedResumes_) {
        const bool suspended = suspends != loggedSuspends_;
        // Resumed when at least as many resumes as suspends came since the last report: +1 suspend
        // and +1 resume tell both, +1 suspend alone tells only the suspend.
        const bool resumed = resumes - loggedResumes_ >= suspends - loggedSuspends_;
        if (suspended && resumed)
            qInfo("Audio output: the sound server suspended its output and resumed it: a silence, then the beat "
                  "again; nothing from before the silence was played late");
        else if (suspended)
            qInfo("Audio output: the sound server suspended its output: silence until it resumes");
        else
            qInfo("Audio output: the sound server resumed its output: the beat is heard again; nothing from "
                  "before the silence was played late");
        // What the server held was dropped at each, a break of the stream
        // that is no underrun.
        suspendBreaks_ += (suspends - loggedSuspends_) + (resumes - loggedResumes_);
        // Suspend breaks are set against reanchors only within SuspendBreakNs of the last suspend
        // or resume.
        suspendBreaksUntilNs_ = now + SuspendBreakNs;
    }
    if (now > suspendBreaksUntilNs_)
        suspendBreaks_ = 0;
    if (reanchors != loggedReanchors_) {
        const uint64_t breaks = reanchors - loggedReanchors_;
        const uint64_t underflows = out_.Underflows();
        // Up to the new underflows count as underruns, the rest as others: 3 reanchors with 1 new
        // underflow give 1 underrun and 2 others.
        uint64_t underruns = std::min(underflows - loggedUnderflows_, breaks);
        uint64_t others = breaks - underruns;
        // Breaks owed to a suspend or resume are removed, underruns first, so they are not told as
        // gaps: 2 such breaks with 1 underrun and 2 others leave 0 underruns and 1 other.
        const uint64_t suspendsUnderrun = std::min(suspendBreaks_, underruns);
        underruns -= suspendsUnderrun;
        const uint64_t suspendsOther = std::min(suspendBreaks_ - suspendsUnderrun, others);
        others -= suspendsOther;
        suspendBreaks_ -= suspendsUnderrun + suspendsOther;
        if (underruns > 0)
            qInfo("Audio output: a gap in the sound: the sound server ran out of sound (an underrun); the beat's "
                  "timing starts afresh");
        if (others > 0)
            qInfo("Audio output: a gap or a jump in the sound: the sound server paused or skipped its playback; "
                  "the beat's timing starts afresh");
        // Underflows are marked as told only here, so underflows without a reanchor still count
        // toward the next break.
        loggedUnderflows_ = underflows;
    }
    if (late != loggedLate_)
        qInfo("Audio output: %llu sounds came after their instant and were played as soon as the server could",
              static_cast<unsigned long long>(late - loggedLate_));
    if (dropped != loggedDropped_)
        qInfo("Audio output: %llu sounds were left out, lost in a break of the sound or with the queue full",
              static_cast<unsigned long long>(dropped - loggedDropped_));
    // Everything is marked as told, so the next report counts only what follows.
    loggedReanchors_ = reanchors;
    loggedLate_ = late;
    loggedDropped_ = dropped;
    loggedRaises_ = raises;
    loggedSuspends_ = suspends;
    loggedResumes_ = resumes;
}

} // namespace platform
