#include "platform/audio/Placement.h"

#include <algorithm>
#include <climits>

namespace platform {

void Placement::Reset(unsigned rate, unsigned period)
{
    clock_.Reset(rate);
    rate_ = rate;
    period_ = period;
    watching_ = false;
    watchedLeadNs_.store(0, std::memory_order_relaxed);
    SetQueue(0);
}

void Placement::SetQueue(int64_t queuedFrames)
{
    // A post must come before the callback that renders its frame, which may
    // hand that frame over the server's whole queue ahead of its being heard,
    // and a request more when the server asks for more than one; then a
    // block, rendered whole.
    const int64_t frames = queuedFrames + period_ + BlockSynth::BlockFrames;
    baseLeadNs_.store(frames * 1000000000 / rate_ + MarginNs, std::memory_order_release);
}

int64_t Placement::LeadNs() const
{
    return std::max(baseLeadNs_.load(std::memory_order_acquire), watchedLeadNs_.load(std::memory_order_acquire));
}

int64_t Placement::LatencyFor(int64_t leadNs)
{
    if (leadNs <= AheadNs)
        return 0;
    return (leadNs - AheadNs + LatencyStepNs - 1) / LatencyStepNs * LatencyStepNs;
}

int64_t Placement::LatencyNs() const
{
    return LatencyFor(LeadNs());
}

FrameClock::Update Placement::Report(int64_t frame, int64_t playNs, bool underflow, int64_t nowNs, unsigned frames)
{
    const FrameClock::Update update = clock_.Report(frame, playNs, underflow);
    if (update != FrameClock::Update::Steady) {
        watching_ = true;
        watchSinceNs_ = playNs;
        leastLeadNs_ = INT64_MAX;
        mostFrames_ = 0;
    }
    WatchLead(playNs, nowNs, frames);
    return update;
}

void Placement::WatchLead(int64_t playNs, int64_t nowNs, unsigned frames)
{
    if (!watching_)
        return;
    leastLeadNs_ = std::min(leastLeadNs_, playNs - nowNs);
    mostFrames_ = std::max(mostFrames_, frames);
    if (playNs - watchSinceNs_ < LeadWatchNs)
        return;
    watching_ = false;
    // As at the start, with how far behind the server really plays in place
    // of the queue it was asked for.
    const int64_t request = std::max(mostFrames_, period_);
    const int64_t needed = leastLeadNs_ + (request + BlockSynth::BlockFrames) * 1000000000 / rate_ + MarginNs;
    if (needed <= LeadNs())
        return;
    const int64_t latencyBefore = LatencyNs();
    watchedLeadNs_.store(needed, std::memory_order_release);
    // Told only when it moves what is heard.
    if (LatencyNs() != latencyBefore)
        raises_.fetch_add(1, std::memory_order_relaxed);
}

bool Placement::Place(OutEvent &e, int64_t firstFree, bool &late, int64_t soonestNs) const
{
    late = false;
    // Beyond this an instant is not a beat's: play it now rather than hold it.
    const int64_t farthest = firstFree + int64_t(rate_) * 10;
    e.frame = clock_.FrameAt(e.atNs);
    e.wantFrame = e.frame;
    if (e.frame > farthest) {
        e.frame = firstFree;
        e.wantFrame = firstFree;
    } else if (e.frame < firstFree) {
        // A sound that would come long after its place was lost in a break
        // of the stream: heard now, it would sit next to the beat after it.
        // Anything else (a note's end, a controller) still has to happen.
        // Only what was due when posted (a Start's first beat) waits for the
        // stream to open; a beat posted ahead that fell due while the
        // stream was away is lost to the break as any other.
        const bool starting = e.waited && e.atNs - e.postedNs < StaleNs;
        const double behind = std::min(clock_.TimeAt(firstFree), double(soonestNs)) - double(e.atNs);
        if (e.Starts() && behind > double(starting ? OpeningStaleNs : StaleNs))
            return false;
        e.frame = firstFree;
        late = true;
    }
    return true;
}

} // namespace platform
