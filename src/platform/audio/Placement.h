#pragma once
// Where the output's events go: the frame map learnt from the server's
// reports of playback, how far ahead of its instant a post must come (the
// lead), and how late after it a sound is heard (the latency: none while
// the lead is short enough for beats posted as far ahead as they are).

#include "platform/audio/FrameClock.h"
#include "platform/audio/Mixer.h"

#include <atomic>
#include <cstdint>

namespace platform {

class Placement {
public:
    // What a post may come after the frame that plays it was rendered,
    // beyond the server's queue, a request and a block: the UI thread's
    // wake-up, and the rounding of a request's time.
    static constexpr int64_t MarginNs = 2'000'000;
    // The windows post each beat half a second or more beyond the tick
    // before its post (SoundOutput::PostAheadNs); a tick handled 150 ms
    // late still leaves this much. A lead longer than that delays every sound.
    static constexpr int64_t AheadNs = 350'000'000;
    // A sound that would come this long after its place is lost in a
    // break of the stream, rather than heard next to the beats after it.
    static constexpr int64_t StaleNs = 100'000'000;
    // What was due when posted while the stream was closed still plays
    // unless it is this old: the first beat after a Start waits for the
    // stream to open. What was posted ahead, or to a stream that broke off,
    // is stale as any.
    static constexpr int64_t OpeningStaleNs = 1'000'000'000;
    // Sounds posted this close together are one beat's, posted at its tick.
    static constexpr int64_t OneBeatNs = 5'000'000;
    // After an anchoring, how far behind the callback the server plays is
    // watched this long, its least taken: right after a stream opens a sink
    // may still report the latency it idled at. Shorter than a beat at the
    // fastest tempo, so that the first beat after Start is already placed
    // with what was learnt, also where the server reports only 10, 30, 70
    // and 150 ms after the stream starts (PulseAudio).
    static constexpr int64_t LeadWatchNs = 100'000'000;
    // A latency that grows is rounded up to this, so that it moves once.
    static constexpr int64_t LatencyStepNs = 10'000'000;

    // Before the stream starts: a new map at `rate`, requests of `period`.
    void Reset(unsigned rate, unsigned period);
    // Once the stream exists: the lead that the server's queue makes.
    void SetQueue(int64_t queuedFrames);

    // Any thread.
    int64_t LeadNs() const;
    int64_t LatencyNs() const;
    uint64_t LatencyRaises() const { return raises_.load(std::memory_order_relaxed); }

    // Callback side. The server says `frame` is heard at `playNs`; `now`
    // is the system's time and `frames` the request's size.
    FrameClock::Update Report(int64_t frame, int64_t playNs, bool underflow, int64_t nowNs, unsigned frames);
    const FrameClock &Clock() const { return clock_; }
    FrameClock &Clock() { return clock_; }
    // Places `e` on the map at or after `firstFree`; false when it is a
    // sound lost in a break. Sets `late` when its frame had passed. A late
    // sound is heard at `firstFree`, or where the device writes over its
    // queue, at `soonestNs`.
    bool Place(OutEvent &e, int64_t firstFree, bool &late, int64_t soonestNs = INT64_MAX) const;

private:
    // Grows the lead when the server plays further behind than it allows for.
    void WatchLead(int64_t playNs, int64_t nowNs, unsigned frames);
    static int64_t LatencyFor(int64_t leadNs);

    FrameClock clock_;
    unsigned rate_ = 48000;
    unsigned period_ = 0;
    std::atomic<int64_t> baseLeadNs_{0};    // written by the stream's opener
    std::atomic<int64_t> watchedLeadNs_{0}; // written by the callback
    std::atomic<uint64_t> raises_{0};
    bool watching_ = false;
    int64_t watchSinceNs_ = 0;
    int64_t leastLeadNs_ = 0;
    unsigned mostFrames_ = 0; // the largest request meanwhile
};

} // namespace platform
