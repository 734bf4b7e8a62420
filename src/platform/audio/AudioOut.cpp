#include "platform/audio/AudioOut.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit integer");

// Sleeps while `word` holds `value`; may return early, so callers look again.
void FutexWait(std::atomic<uint32_t> &word, uint32_t value)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

// Wakes whoever sleeps on `word`; never blocks.
void FutexWake(std::atomic<uint32_t> &word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

AudioOut::AudioOut(std::unique_ptr<AudioDevice> device, TickSource &ticks)
    : device_(std::move(device)), ticks_(ticks)
{
}

AudioOut::~AudioOut() { Stop(); }

void AudioOut::Stop()
{
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (!running_.load())
        return;
    device_->Close();
    running_.store(false, std::memory_order_release);
    callbackTid_.store(0, std::memory_order_relaxed);
}

bool AudioOut::Broken() const { return running_.load() && device_->Broken(); }

std::string AudioOut::DeviceName() const { return device_->Name(); }

bool AudioOut::Start()
{
    if (Running() && !device_->Broken())
        return true;
    if (Running()) {
        qWarning("Audio output: the %s stream stopped; restarting it", device_->Name().c_str());
        Stop();
    }
    // Opening may wait for the server: no lock is held meanwhile.
    if (!device_->Open(*this, RequestedRate, RequestedPeriod))
        return false;

    std::lock_guard<std::mutex> guard(deviceLock_);
    const unsigned rate = device_->SampleRate();
    const unsigned period = device_->PeriodFrames();
    BlockSynth *synth = synth_.load(std::memory_order_relaxed);
    if (synth && synth->SampleRate() != double(rate))
        synth->SetSampleRate(rate);

    // The stream is not started: the callback's state is ours until it is,
    // and so is the reading end of the queue. Nothing is posted while the
    // stream is stopped, so what is left in it belonged to the last stream.
    tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release);
    nextFrame_ = 0;
    renderedTo_ = 0;
    blockPos_ = BlockSynth::BlockFrames;
    pendingCount_ = 0;
    underflowSeen_ = false;
    for (Voice &v : voices_)
        v = Voice();
    // Nothing plays yet, so the gain starts where it is meant to be.
    gain_ = gainTarget_.load(std::memory_order_relaxed);
    gainStep_ = float(1.0 / (GainRampSeconds * rate));
    clock_.Reset(rate);
    maxEarly_.store(0);
    maxLate_.store(0);
    rate_.store(rate, std::memory_order_release);
    period_.store(period, std::memory_order_release);

    if (!device_->Start()) {
        device_->Close();
        return false;
    }
    // An event must be placed before the callback that renders its frame,
    // which may hand that frame over the server's whole queue ahead of its
    // being heard, and a period more when the server asks for more than
    // one; then a block, rendered whole. What remains is the UI thread's
    // allowance. Nothing is posted before the stream runs, so the callback
    // needs none of this yet.
    const int64_t latencyFrames = int64_t(device_->QueuedFrames()) + period + BlockSynth::BlockFrames
        + int64_t(rate) * AllowanceNs / 1000000000;
    latencyNs_.store(latencyFrames * 1000000000 / rate, std::memory_order_release);
    watchingLead_ = false;
    running_.store(true, std::memory_order_release);
    if (everStarted_)
        qInfo("Audio output: the sound server's stream was opened again; the beat's timing starts afresh");
    everStarted_ = true;
    qInfo("Audio output: %s, %u Hz, %u frames a period, %.1f ms from a beat to its sound",
          device_->Name().c_str(), rate, period, double(LatencyNs()) / 1e6);
    return true;
}

void AudioOut::AttachSynth(BlockSynth *synth)
{
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        const unsigned rate = SampleRate();
        if (synth && rate && synth->SampleRate() != double(rate))
            synth->SetSampleRate(rate);
        // Sequentially consistent, as the callback's count and load of it
        // are: either the load below sees a render under way, or that
        // render began after this store and takes the new synth.
        synth_.store(synth);
    }
    const uint32_t seen = renders_.load();
    if (seen % 2 == 0)
        return;
    // A render that began with the previous synth may still use it: wait
    // until it ends, however long that takes. The count's release at the
    // render's end orders all its use of the synth before this returns.
    detaching_.fetch_add(1);
    while (renders_.load() == seen)
        FutexWait(renders_, seen);
    detaching_.fetch_sub(1);
}

void AudioOut::SetGain(float amplitude)
{
    // Written so that a NaN is silence rather than poison for every sample after it.
    gainTarget_.store(amplitude > 0.0f ? std::min(amplitude, 1.0f) : 0.0f, std::memory_order_relaxed);
}

void AudioOut::ApplyGain()
{
    constexpr int N = BlockSynth::BlockFrames;
    const float target = gainTarget_.load(std::memory_order_relaxed);
    if (gain_ == target && target == 1.0f)
        return;
    // A straight line from where the gain stands towards the target, no
    // steeper than the ramp allows; the last frame of the block lands on its end.
    const float most = gainStep_ * N;
    const float end = std::fabs(target - gain_) <= most ? target : gain_ + (target > gain_ ? most : -most);
    const float step = (end - gain_) / N;
    for (int i = 0; i < N; ++i) {
        const float g = i + 1 == N ? end : gain_ + step * float(i + 1);
        block_[2 * i] *= g;
        block_[2 * i + 1] *= g;
    }
    gain_ = end;
}

bool AudioOut::Push(Event e, int64_t instantNs)
{
    const int64_t now = ticks_.NowNs();
    lastPostNs_.store(now, std::memory_order_relaxed);
    if (!Running()) {
        if (onWanted_)
            onWanted_();
        return false;
    }
    e.atNs = instantNs < 0 ? Asap : instantNs + LatencyNs();
    return Enqueue(e);
}

bool AudioOut::Enqueue(const Event &e)
{
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= RingSize) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ring_[head % RingSize] = e;
    head_.store(head + 1, std::memory_order_release);
    return true;
}

bool AudioOut::PostMidi(uint32_t message, int64_t instantNs)
{
    Event e{};
    e.kind = Event::Midi;
    e.message = message;
    return Push(e, instantNs);
}

bool AudioOut::PostSample(const AudioSample *sample, float gain, int64_t instantNs)
{
    if (!sample || sample->FrameCount() == 0)
        return false;
    Event e{};
    e.kind = Event::Sample;
    e.sample = sample;
    e.gain = gain;
    return Push(e, instantNs);
}

bool AudioOut::Place(Event &e)
{
    // Beyond this an instant is not a beat's: play it now rather than hold it.
    const int64_t farthest = renderedTo_ + int64_t(rate_.load(std::memory_order_relaxed)) * 10;
    e.frame = clock_.FrameAt(e.atNs);
    if (e.frame > farthest) {
        e.frame = renderedTo_;
    } else if (e.frame < renderedTo_) {
        // A sound that would come long after its place was lost in a break
        // of the stream: heard now, it would sit next to the beat after it.
        // Anything else (a note's end, a controller) still has to happen.
        const bool starts = e.kind == Event::Sample
            || ((e.message & 0xF0) == 0x90 && ((e.message >> 16) & 0x7F) != 0);
        if (starts && clock_.TimeAt(renderedTo_) - double(e.atNs) > double(StaleNs)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        e.frame = renderedTo_;
        late_.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

void AudioOut::Insert(const Event &e)
{
    // Insertion keeps the list in order of frame, then arrival: a
    // note-on and its note-off on the same frame stay in that order.
    size_t i = pendingCount_;
    while (i > 0 && pending_[i - 1].frame > e.frame) {
        pending_[i] = pending_[i - 1];
        --i;
    }
    pending_[i] = e;
    ++pendingCount_;
}

void AudioOut::Replace()
{
    // The map started again: every event not yet started goes where its
    // instant now falls, as if posted now, so none lands twice on a stretch.
    size_t kept = 0;
    for (size_t i = 0; i < pendingCount_; ++i) {
        Event e = pending_[i];
        if (e.atNs != Asap && clock_.Anchored() && !Place(e))
            continue;
        if (e.atNs != Asap && !clock_.Anchored())
            e.frame = Unplaced;
        pending_[kept++] = e;
    }
    const size_t count = kept;
    pendingCount_ = 0;
    // Stable: insertion of each in turn, into the front of the same array.
    for (size_t i = 0; i < count; ++i) {
        const Event e = pending_[i];
        Insert(e);
    }
}

void AudioOut::Revoke(int64_t instantNs)
{
    // A closed stream holds nothing to revoke, and this is no reason to open it.
    if (!Running() || instantNs < 0)
        return;
    Event e{};
    e.kind = Event::Cutoff;
    e.atNs = instantNs + LatencyNs();
    Enqueue(e);
}

void AudioOut::DropPendingAfter(int64_t atNs)
{
    size_t kept = 0;
    for (size_t i = 0; i < pendingCount_; ++i) {
        const Event &e = pending_[i];
        if (e.atNs == Asap || e.atNs <= atNs)
            pending_[kept++] = e;
    }
    pendingCount_ = kept;
}

void AudioOut::DrainRing()
{
    const size_t head = head_.load(std::memory_order_acquire);
    size_t tail = tail_.load(std::memory_order_relaxed);
    while (tail != head && pendingCount_ < PendingMax) {
        Event e = ring_[tail % RingSize];
        ++tail;
        if (e.kind == Event::Cutoff) {
            // Events come in the order they were posted, so all it revokes is pending.
            DropPendingAfter(e.atNs);
            continue;
        }
        if (e.atNs == Asap)
            e.frame = renderedTo_;
        else if (!clock_.Anchored())
            e.frame = Unplaced; // until the server says when frames play
        else if (!Place(e))
            continue;
        Insert(e);
    }
    tail_.store(tail, std::memory_order_release);
}

void AudioOut::StartVoice(const Event &e, int offset)
{
    Voice *slot = nullptr;
    for (Voice &v : voices_) {
        if (!v.data) {
            slot = &v;
            break;
        }
    }
    if (!slot) {
        // All busy: the one furthest along has the least left to say.
        slot = &voices_[0];
        for (Voice &v : voices_)
            if (v.pos > slot->pos)
                slot = &v;
    }
    slot->data = e.sample->frames.data();
    slot->frames = int64_t(e.sample->FrameCount());
    slot->pos = 0;
    slot->gain = e.gain;
    slot->start = offset;
}

void AudioOut::RenderBlock()
{
    constexpr int N = BlockSynth::BlockFrames;
    const int64_t blockStart = renderedTo_;
    const int64_t blockEnd = blockStart + N;
    std::fill(std::begin(block_), std::end(block_), 0.0f);
    BlockSynth *synth = synth_.load(); // sequentially consistent: see AttachSynth

    size_t used = 0;
    while (used < pendingCount_ && pending_[used].frame < blockEnd) {
        const Event &e = pending_[used];
        const int offset = int(e.frame - blockStart);
        if (e.kind == Event::Midi) {
            if (synth)
                synth->Message(e.message, offset);
        } else {
            StartVoice(e, offset);
        }
        ++used;
    }
    if (used) {
        std::move(pending_ + used, pending_ + pendingCount_, pending_);
        pendingCount_ -= used;
    }

    if (synth)
        synth->RenderBlock(block_);

    for (Voice &v : voices_) {
        if (!v.data)
            continue;
        const int64_t n = std::min<int64_t>(N - v.start, v.frames - v.pos);
        const float *src = v.data + 2 * v.pos;
        float *dst = block_ + 2 * v.start;
        for (int64_t i = 0; i < 2 * n; ++i)
            dst[i] += v.gain * src[i];
        v.pos += n;
        v.start = 0;
        if (v.pos >= v.frames)
            v.data = nullptr;
    }
    ApplyGain();
    renderedTo_ = blockEnd;
}

void AudioOut::WatchLead(int64_t playNs, unsigned frames)
{
    if (!watchingLead_)
        return;
    leastLeadNs_ = std::min(leastLeadNs_, playNs - ticks_.NowNs());
    mostFrames_ = std::max(mostFrames_, frames);
    if (playNs - watchSinceNs_ < LeadWatchNs)
        return;
    watchingLead_ = false;
    // As at the start, with the queue the server reports in place of the
    // one it was asked for: an event posted the allowance after its
    // instant may wait a request for the callback, which renders a block
    // ahead and hands its first frame over this far ahead of its playing.
    const int64_t rate = rate_.load(std::memory_order_relaxed);
    const int64_t request = std::max(mostFrames_, period_.load(std::memory_order_relaxed));
    const int64_t needed = leastLeadNs_ + (request + BlockSynth::BlockFrames) * 1000000000 / rate + AllowanceNs;
    if (needed <= latencyNs_.load(std::memory_order_relaxed))
        return;
    latencyNs_.store((needed + LatencyStepNs - 1) / LatencyStepNs * LatencyStepNs, std::memory_order_release);
    latencyRaises_.fetch_add(1, std::memory_order_relaxed);
}

void AudioOut::Render(float *out, unsigned frames, int64_t playNs, bool underflow)
{
    renders_.fetch_add(1);
    if (callbackTid_.load(std::memory_order_relaxed) == 0)
        callbackTid_.store(int(gettid()), std::memory_order_relaxed);
    underflowSeen_ = underflowSeen_ || underflow;
    if (playNs == Unreported) {
        // The server ran out and has not yet said when playback goes on:
        // the map is wrong, so nothing is placed on it meanwhile.
        if (underflow && clock_.Anchored()) {
            clock_.Drop();
            Replace();
        }
    } else {
        const FrameClock::Update update = clock_.Report(nextFrame_, playNs, underflowSeen_);
        if (update != FrameClock::Update::Steady) {
            Replace();
            watchingLead_ = true;
            watchSinceNs_ = playNs;
            leastLeadNs_ = INT64_MAX;
            mostFrames_ = 0;
        }
        WatchLead(playNs, frames);
        if (update == FrameClock::Update::Reanchored) {
            reanchors_.fetch_add(1, std::memory_order_relaxed);
            if (underflowSeen_)
                underflows_.fetch_add(1, std::memory_order_relaxed);
            maxEarly_.store(0, std::memory_order_relaxed);
            maxLate_.store(0, std::memory_order_relaxed);
        }
        underflowSeen_ = false;
        if (clock_.Settled()) {
            const auto offset = int64_t(clock_.LastOffsetNs());
            if (-offset > maxEarly_.load(std::memory_order_relaxed))
                maxEarly_.store(-offset, std::memory_order_relaxed);
            if (offset > maxLate_.load(std::memory_order_relaxed))
                maxLate_.store(offset, std::memory_order_relaxed);
        }
    }
    driftPpm_.store(clock_.DriftPpm(), std::memory_order_relaxed);
    DrainRing();
    constexpr int N = BlockSynth::BlockFrames;
    unsigned done = 0;
    while (done < frames) {
        if (blockPos_ == N) {
            RenderBlock();
            blockPos_ = 0;
        }
        const unsigned n = std::min(frames - done, unsigned(N - blockPos_));
        std::memcpy(out + 2 * done, block_ + 2 * blockPos_, sizeof(float) * 2 * n);
        blockPos_ += int(n);
        done += n;
    }
    nextFrame_ += frames;
    renders_.fetch_add(1);
    // Only while a synth is being detached, and a wake does not block.
    if (detaching_.load() != 0)
        FutexWake(renders_);
}

} // namespace platform
