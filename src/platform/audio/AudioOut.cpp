#include "platform/audio/AudioOut.h"

#include "platform/audio/Futex.h"

#include <algorithm>

#include <unistd.h>

namespace platform {

AudioOut::AudioOut(std::unique_ptr<AudioDevice> device, TickSource &ticks)
    : device_(std::move(device)), ticks_(ticks)
{
}

AudioOut::~AudioOut() { Stop(); }

void AudioOut::SetGain(float amplitude)
{
    // Written so that a NaN is silence rather than poison for every sample after it.
    gainTarget_.store(amplitude > 0.0f ? std::min(amplitude, 1.0f) : 0.0f, std::memory_order_relaxed);
}

bool AudioOut::Push(OutEvent e, int64_t instantNs)
{
    e.postedNs = ticks_.NowNs();
    lastPostNs_.store(e.postedNs, std::memory_order_relaxed);
    e.waited = !Running();
    if (e.waited) {
        if (onWanted_)
            onWanted_();
        // What plays at once has no place to wait for.
        if (instantNs < 0)
            return false;
    }
    e.atNs = instantNs < 0 ? Asap : instantNs + LatencyNs();
    e.frame = Mixer::Unplaced;
    e.wantFrame = Mixer::Unplaced;
    if (!queue_.Push(e)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Too late for its frame (a Start whose tick comes at once, a Test):
    // a device that writes over its queue plays it from the first frame
    // that can still change, rather than after the queue.
    if (!e.waited && (instantNs < 0 || e.atNs < lastPostNs_.load(std::memory_order_relaxed) + LeadNs()))
        device_->Wake();
    return true;
}

bool AudioOut::PostMidi(uint32_t message, int64_t instantNs)
{
    OutEvent e{};
    e.kind = OutEvent::Midi;
    e.message = message;
    return Push(e, instantNs);
}

bool AudioOut::PostSample(const AudioSample *sample, float gain, int64_t instantNs)
{
    if (!sample || sample->FrameCount() == 0)
        return false;
    OutEvent e{};
    e.kind = OutEvent::Sample;
    e.sample = sample;
    e.gain = gain;
    return Push(e, instantNs);
}

void AudioOut::TakeBackAfter(OutEvent::Kind kind, int64_t instantNs)
{
    if (instantNs < 0)
        return;
    OutEvent e{};
    e.kind = kind;
    e.atNs = instantNs + LatencyNs();
    // Also while the stream opens: what waits for it is taken back too.
    if (queue_.Push(e) && Running())
        device_->Wake();
}

void AudioOut::Revoke(int64_t instantNs) { TakeBackAfter(OutEvent::Revoke, instantNs); }

void AudioOut::Silence(int64_t instantNs) { TakeBackAfter(OutEvent::Silence, instantNs); }

void AudioOut::DrainQueue()
{
    const FrameClock &clock = placement_.Clock();
    OutEvent e;
    while (mixer_.PendingCount() < Mixer::PendingMax && queue_.Pop(e)) {
        if (e.kind == OutEvent::Revoke) {
            // Events come in the order they were posted, so all it takes back
            // is pending, or was rendered already.
            mixer_.DropAfter(e.atNs);
            const int64_t started = mixer_.StartedAfter(e.atNs);
            if (started != Mixer::Unplaced)
                takeBackFrom_ = std::min(takeBackFrom_, started - Mixer::N);
            continue;
        }
        if (e.kind == OutEvent::Silence) {
            // Nothing waiting starts after it, whatever it was posted for;
            // the ends of notes may still come.
            const int64_t at = e.atNs;
            const int64_t atFrame = clock.Anchored() ? clock.FrameAt(at) : Mixer::Unplaced;
            mixer_.Refile([at, atFrame](const OutEvent &p) {
                if (p.atNs >= 0 && p.atNs > at)
                    return false;
                return !p.Starts() || (atFrame != Mixer::Unplaced && p.frame < atFrame);
            });
            silenceFrom_ = std::min(silenceFrom_, atFrame != Mixer::Unplaced ? atFrame : mixer_.Handed());
            continue;
        }
        if (e.atNs == Asap) {
            // As soon as the server can: where a take-back lets it, sooner
            // than the first free frame.
            e.frame = mixer_.RenderedTo();
            e.wantFrame = e.frame;
            if (e.Starts())
                takeBackFrom_ = std::min<int64_t>(takeBackFrom_, 0);
        } else if (Waits(e)) {
            e.frame = Mixer::Unplaced; // until the server says when frames play
        } else {
            bool late = false;
            if (!placement_.Place(e, mixer_.RenderedTo(), late, SoonestNs())) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (late && e.Starts())
                takeBackFrom_ = std::min(takeBackFrom_, e.wantFrame);
            lateWaits_ = lateWaits_ || (late && e.waited);
        }
        mixer_.Insert(e);
    }
    if (lateWaits_)
        KeepNewestLateWait();
}

void AudioOut::KeepNewestLateWait()
{
    lateWaits_ = false;
    auto lateWait = [](const OutEvent &e) {
        return e.waited && e.Starts() && e.atNs >= 0 && e.frame != Mixer::Unplaced && e.frame > e.wantFrame;
    };
    int64_t newestPost = INT64_MIN;
    for (size_t i = 0; i < mixer_.PendingCount(); ++i)
        if (lateWait(mixer_.Pending(i)))
            newestPost = std::max(newestPost, mixer_.Pending(i).postedNs);
    if (newestPost == INT64_MIN)
        return;
    auto ofNewestBeat = [&](const OutEvent &e) {
        return lateWait(e) && e.postedNs >= newestPost - Placement::OneBeatNs;
    };
    // That beat's first instant: a Start's downbeat rather than a click after it.
    int64_t first = INT64_MAX;
    for (size_t i = 0; i < mixer_.PendingCount(); ++i)
        if (ofNewestBeat(mixer_.Pending(i)))
            first = std::min(first, mixer_.Pending(i).atNs);
    mixer_.Refile([&](const OutEvent &e) {
        if (!lateWait(e) || (ofNewestBeat(e) && e.atNs == first))
            return true;
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    });
}

bool AudioOut::Waits(const OutEvent &e) const
{
    const FrameClock &clock = placement_.Clock();
    if (!clock.Anchored())
        return true;
    // On a stream's first report alone, a sound it would have late may be
    // one the sink's idle latency put there: the next report says. What
    // waited for the stream to open is due now whatever it says.
    return !clock.Confirmed() && !e.waited && clock.FrameAt(e.atNs) < mixer_.RenderedTo();
}

void AudioOut::Replace()
{
    // The map started again: every event not yet started goes where its
    // instant now falls, as if posted now, so none lands twice on a stretch.
    mixer_.Refile([&](OutEvent &e) {
        if (e.atNs < 0)
            return true;
        if (Waits(e)) {
            e.frame = Mixer::Unplaced;
            return true;
        }
        bool late = false;
        if (!placement_.Place(e, mixer_.RenderedTo(), late, SoonestNs())) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        if (late && e.Starts())
            takeBackFrom_ = std::min(takeBackFrom_, e.wantFrame);
        lateWaits_ = lateWaits_ || (late && e.waited);
        return true;
    });
    if (lateWaits_)
        KeepNewestLateWait();
}

void AudioOut::Report(int64_t playNs, bool underflow, unsigned frames)
{
    if (callbackTid_.load(std::memory_order_relaxed) == 0)
        callbackTid_.store(int(gettid()), std::memory_order_relaxed);
    FrameClock &clock = placement_.Clock();
    underflowSeen_ = underflowSeen_ || underflow;
    if (playNs == Unreported) {
        // The server ran out and has not yet said when playback goes on:
        // the map is wrong, so nothing is placed on it meanwhile.
        if (underflow && clock.Anchored()) {
            clock.Drop();
            Replace();
        }
    } else {
        const FrameClock::Update update =
            placement_.Report(mixer_.Handed(), playNs, underflowSeen_, ticks_.NowNs(), frames);
        // Each report moves the map a little: what waits goes where its
        // instant now falls, so that a beat posted well ahead lands where
        // the map says when its frame comes, not where it said back then.
        bool placed = update != FrameClock::Update::Steady;
        for (size_t i = 0; i < mixer_.PendingCount() && !placed; ++i)
            placed = mixer_.Pending(i).atNs >= 0;
        if (placed)
            Replace();
        if (update == FrameClock::Update::Reanchored) {
            reanchors_.fetch_add(1, std::memory_order_relaxed);
            if (underflowSeen_)
                underflows_.fetch_add(1, std::memory_order_relaxed);
            maxEarly_.store(0, std::memory_order_relaxed);
            maxLate_.store(0, std::memory_order_relaxed);
        }
        underflowSeen_ = false;
        if (clock.Settled()) {
            const auto offset = int64_t(clock.LastOffsetNs());
            if (-offset > maxEarly_.load(std::memory_order_relaxed))
                maxEarly_.store(-offset, std::memory_order_relaxed);
            if (offset > maxLate_.load(std::memory_order_relaxed))
                maxLate_.store(offset, std::memory_order_relaxed);
        }
    }
    driftPpm_.store(clock.DriftPpm(), std::memory_order_relaxed);
}

int64_t AudioOut::SoonestNs()
{
    // Known once the device has written over its queue: until then, what
    // is late is heard at the first free frame.
    return reachNs_ < 0 ? INT64_MAX : ticks_.NowNs() + reachNs_ + RewriteMarginNs;
}

int64_t AudioOut::TakeBack(int64_t reachNs)
{
    reachNs_ = reachNs;
    DrainQueue();
    const FrameClock &clock = placement_.Clock();
    if ((takeBackFrom_ == Mixer::Unplaced && silenceFrom_ == Mixer::Unplaced) || !clock.Anchored()) {
        TakeBackAhead();
        return 0;
    }
    const int64_t reach = clock.FrameAt(ticks_.NowNs() + reachNs + RewriteMarginNs);
    const int64_t from = std::max(std::min(takeBackFrom_, silenceFrom_), reach);
    const int64_t again = from < mixer_.Handed() ? mixer_.Rewind(from) : 0;
    if (again == 0) {
        TakeBackAhead();
        return 0;
    }
    // What came too late for its frame now starts where it wanted to, or as
    // soon as the server can play it: it is on time as far as it can be.
    const int64_t first = mixer_.RenderedTo();
    mixer_.Refile([first](OutEvent &e) {
        if (e.frame == Mixer::Unplaced)
            return true;
        if (e.atNs < 0 && e.Starts())
            e.frame = e.wantFrame = first;
        else if (e.frame > e.wantFrame)
            e.frame = e.wantFrame = std::max(e.wantFrame, first);
        return true;
    });
    // A silence still to come, beyond where this renders again.
    if (silenceFrom_ != Mixer::Unplaced && silenceFrom_ > first)
        mixer_.CutAhead(silenceFrom_);
    takeBackFrom_ = Mixer::Unplaced;
    silenceFrom_ = Mixer::Unplaced;
    return again;
}

void AudioOut::TakeBackAhead()
{
    // Nothing handed out can change: Silence still stops what rings, at once.
    if (silenceFrom_ != Mixer::Unplaced)
        mixer_.CutAhead(silenceFrom_);
    takeBackFrom_ = Mixer::Unplaced;
    silenceFrom_ = Mixer::Unplaced;
}

void AudioOut::Fill(float *out, unsigned frames)
{
    renders_.fetch_add(1);
    DrainQueue();
    mixer_.Fill(out, frames, synth_.load(), gainTarget_.load(std::memory_order_relaxed));
    late_.store(mixer_.LateStarts(), std::memory_order_relaxed);
    renders_.fetch_add(1);
    // Only while a synth is being detached, and a wake does not block.
    if (detaching_.load() != 0)
        FutexWake(renders_);
}

void AudioOut::Render(float *out, unsigned frames, int64_t playNs, bool underflow)
{
    Report(playNs, underflow, frames);
    DrainQueue();
    TakeBackAhead();
    Fill(out, frames);
}

} // namespace platform
