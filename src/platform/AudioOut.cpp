#include "platform/AudioOut.h"

#include "platform/RtAudioDevice.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

// ---- FrameClock

namespace {
// The drift loop pulls the phase back over this long, critically damped.
constexpr double PhaseNs = 30e9;
// Offsets within this much are the callbacks' noise, or the settling's
// estimate a little off: correcting them would change the beat's spacing
// for nothing (and a loop that does lets the noise through as a rate error
// of tens of ppm). Only what lies beyond counts; the latency leaves room.
constexpr double DeadbandNs = 4e6;
constexpr double MaxCorrection = 1e-3;
} // namespace

FrameClock::FrameClock(double rate) { Reset(rate); }

void FrameClock::Reset(double rate)
{
    nominalNsPerFrame_ = 1e9 / rate;
    nsPerFrame_ = nominalNsPerFrame_;
    anchored_ = false;
    freq_ = 0;
    windowEmpty_ = true;
}

void FrameClock::Anchor(int64_t frame, int64_t nowNs)
{
    baseFrame_ = frame;
    baseNs_ = double(nowNs);
    settleUntil_ = nowNs + SettleNs;
    windowEmpty_ = true;
    jumpEmpty_ = true;
    anchored_ = true;
    settled_ = false;
}

void FrameClock::SetRate(int64_t frame, double nsPerFrame)
{
    baseNs_ = TimeAt(frame);
    baseFrame_ = frame;
    nsPerFrame_ = nsPerFrame;
}

double FrameClock::TimeAt(int64_t frame) const
{
    return baseNs_ + double(frame - baseFrame_) * nsPerFrame_;
}

int64_t FrameClock::FrameAt(int64_t ns) const
{
    return baseFrame_ + std::llround((double(ns) - baseNs_) / nsPerFrame_);
}

FrameClock::Update FrameClock::Callback(int64_t frame, int64_t nowNs, bool underflow)
{
    if (!anchored_) {
        Anchor(frame, nowNs);
        return Update::Anchored;
    }
    if (underflow) {
        Anchor(frame, nowNs);
        return Update::Reanchored;
    }
    // How late this callback comes against the map. Callbacks are only ever
    // late (a thread wakes late, a server asks in bursts), so the map follows
    // the earliest of them.
    const double offset = double(nowNs) - TimeAt(frame);
    lastOffset_ = offset;
    settled_ = nowNs >= settleUntil_;
    if (!settled_) {
        // A new stream first fills the server's buffer in a burst.
        if (offset < 0)
            baseNs_ += offset;
        return Update::Steady;
    }
    // The stream stalled or skipped without saying so when every callback
    // for a while comes far off the map: start over from the earliest.
    if (jumpEmpty_) {
        jumpStart_ = nowNs;
        jumpMin_ = offset;
        jumpEmpty_ = false;
    } else {
        jumpMin_ = std::min(jumpMin_, offset);
    }
    if (nowNs - jumpStart_ >= JumpWindowNs) {
        jumpEmpty_ = true;
        if (std::fabs(jumpMin_) > JumpNs) {
            baseNs_ += jumpMin_;
            settleUntil_ = nowNs + SettleNs;
            settled_ = false;
            windowEmpty_ = true;
            return Update::Reanchored;
        }
    }
    if (windowEmpty_) {
        windowStart_ = nowNs;
        windowMin_ = offset;
        windowEmpty_ = false;
    } else {
        windowMin_ = std::min(windowMin_, offset);
    }
    if (nowNs - windowStart_ < WindowNs)
        return Update::Steady;
    windowEmpty_ = true;
    const double e = windowMin_ > DeadbandNs ? windowMin_ - DeadbandNs
                     : windowMin_ < -DeadbandNs ? windowMin_ + DeadbandNs
                                                : 0.0;
    const double a = double(WindowNs) / PhaseNs;
    const double relative = e / double(WindowNs);
    freq_ = std::clamp(freq_ + a * a / 4 * relative, -MaxCorrection, MaxCorrection);
    const double correction = std::clamp(freq_ + a * relative, -MaxCorrection, MaxCorrection);
    SetRate(frame, nominalNsPerFrame_ * (1 + correction));
    return Update::Steady;
}

// ---- AudioOut

AudioOut::AudioOut(std::unique_ptr<AudioDevice> device, TickSource &ticks)
    : device_(std::move(device)), ticks_(ticks)
{
}

AudioOut::~AudioOut() { Stop(); }

void AudioOut::Stop()
{
    if (!running_)
        return;
    device_->Close();
    running_ = false;
}

bool AudioOut::Start()
{
    if (running_ && !device_->Broken())
        return true;
    if (running_) {
        qWarning("Audio output: the %s stream stopped; restarting it", device_->Name().c_str());
        Stop();
    }
    const uint32_t now = ticks_.GetTickCount();
    if (failedBefore_ && int32_t(now - lastFailMs_) < int32_t(RetryMs))
        return false;

    if (!device_->Open(*this, RequestedRate, RequestedPeriod)) {
        failedBefore_ = true;
        lastFailMs_ = now;
        return false;
    }
    rate_ = device_->SampleRate();
    period_ = device_->PeriodFrames();
    // A few periods: an event must be queued before the callback that
    // renders its block, which may come a period and a block before the
    // event's frame, and a few ms early against the map (the drift loop's
    // dead band); what remains is the UI thread's allowance, about 17 ms at
    // 48 kHz.
    latencyFrames_ = 5 * int64_t(period_) + BlockSynth::BlockFrames;
    latencyNs_ = latencyFrames_ * 1000000000 / rate_;
    BlockSynth *synth = synth_.load(std::memory_order_relaxed);
    if (synth && synth->SampleRate() != double(rate_))
        synth->SetSampleRate(rate_);

    // The stream is not started: the callback's state is ours until it is.
    head_.store(0, std::memory_order_relaxed);
    tail_.store(0, std::memory_order_relaxed);
    nextFrame_ = 0;
    renderedTo_ = 0;
    blockPos_ = BlockSynth::BlockFrames;
    pendingCount_ = 0;
    for (Voice &v : voices_)
        v = Voice();
    clock_.Reset(rate_);
    maxEarly_.store(0);
    maxLate_.store(0);

    if (!device_->Start()) {
        device_->Close();
        failedBefore_ = true;
        lastFailMs_ = now;
        return false;
    }
    failedBefore_ = false;
    running_ = true;
    if (everStarted_)
        qInfo("Audio output: stream restarted; its frame clock starts afresh");
    everStarted_ = true;
    qInfo("Audio output: %s, %u Hz, %u frames a period, %.1f ms from a beat to its first sample",
          device_->Name().c_str(), rate_, period_, latencyNs_ / 1e6);
    return true;
}

void AudioOut::AttachSynth(BlockSynth *synth)
{
    if (synth && rate_ && synth->SampleRate() != double(rate_))
        synth->SetSampleRate(rate_);
    synth_.store(synth, std::memory_order_release);
}

bool AudioOut::Push(Event e, int64_t instantNs)
{
    ReportFromCallback();
    if (!Start())
        return false;
    e.atNs = instantNs < 0 ? Asap : instantNs + latencyNs_;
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

void AudioOut::ReportFromCallback()
{
    // The callback may not log; it counts, and the UI thread tells.
    const uint64_t reanchors = Reanchors();
    if (reanchors != loggedReanchors_) {
        qInfo("Audio output: re-anchored the frame clock (%llu times so far) after an underrun or a stall",
              static_cast<unsigned long long>(reanchors));
        loggedReanchors_ = reanchors;
    }
    const uint64_t late = LateEvents();
    if (late != loggedLate_) {
        qInfo("Audio output: %llu events came too late for their frame and played at the first free one",
              static_cast<unsigned long long>(late - loggedLate_));
        loggedLate_ = late;
    }
}

// ---- the callback

void AudioOut::DrainRing()
{
    const size_t head = head_.load(std::memory_order_acquire);
    size_t tail = tail_.load(std::memory_order_relaxed);
    // Beyond this an instant is not a beat's: play it now rather than hold it.
    const int64_t farthest = renderedTo_ + int64_t(rate_ ? rate_ : RequestedRate) * 10;
    while (tail != head && pendingCount_ < PendingMax) {
        Event e = ring_[tail % RingSize];
        ++tail;
        if (e.atNs == Asap) {
            e.frame = renderedTo_;
        } else {
            e.frame = clock_.FrameAt(e.atNs);
            if (e.frame < renderedTo_) {
                e.frame = renderedTo_;
                late_.fetch_add(1, std::memory_order_relaxed);
            } else if (e.frame > farthest) {
                e.frame = renderedTo_;
            }
        }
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
    BlockSynth *synth = synth_.load(std::memory_order_acquire);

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
    renderedTo_ = blockEnd;
}

void AudioOut::Render(float *out, unsigned frames, int64_t nowNs, bool underflow)
{
    if (clock_.Callback(nextFrame_, nowNs, underflow) == FrameClock::Update::Reanchored) {
        reanchors_.fetch_add(1, std::memory_order_relaxed);
        maxEarly_.store(0, std::memory_order_relaxed);
        maxLate_.store(0, std::memory_order_relaxed);
    }
    driftPpm_.store(clock_.DriftPpm(), std::memory_order_relaxed);
    if (clock_.Settled()) {
        const auto offset = int64_t(clock_.LastOffsetNs());
        if (-offset > maxEarly_.load(std::memory_order_relaxed))
            maxEarly_.store(-offset, std::memory_order_relaxed);
        if (offset > maxLate_.load(std::memory_order_relaxed))
            maxLate_.store(offset, std::memory_order_relaxed);
    }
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
}

// ---- the output in use

namespace {

AudioOut *installed = nullptr;

AudioOut &RealAudio()
{
    // Destroyed at exit, which stops the stream before anything it renders goes.
    static AudioOut out(std::make_unique<RtAudioDevice>());
    return out;
}

} // namespace

AudioOut &Audio() { return installed ? *installed : RealAudio(); }

AudioOut *SetAudio(AudioOut *out)
{
    AudioOut *previous = installed;
    installed = out;
    return previous;
}

} // namespace platform
