#pragma once
// The program's one audio output stream. The UI thread posts events stamped
// with the monotonic instant they belong to; the stream's callback plays each
// at that instant plus one constant latency, to the sample, mixing the
// built-in synthesiser and decoded samples (the bell).

#include "platform/Ticks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A synthesiser that the output drives one block at a time on its callback
// thread. Messages for a block are given before the block is rendered, each
// with the frame within the block where it belongs.
class BlockSynth {
public:
    enum : int { BlockFrames = 64 };
    virtual ~BlockSynth() = default;
    virtual double SampleRate() const = 0;
    // Not while an output renders it.
    virtual void SetSampleRate(double rate) = 0;
    // Callback thread: a MIDI short message (status lowest) for the next block.
    virtual void Message(uint32_t message, int offset) = 0;
    // Callback thread: adds the next block (BlockFrames interleaved stereo frames) to `out`.
    virtual void RenderBlock(float *out) = 0;
};

// Decoded sound, interleaved stereo at the output's rate. Must outlive every
// output that plays it.
struct AudioSample {
    std::vector<float> frames;
    unsigned rate = 0;
    size_t FrameCount() const { return frames.size() / 2; }
};

// Maps the monotonic clock onto output frames. The map is stiff: anchored to
// the earliest callbacks after the stream starts, then corrected only for the
// slow drift of the sound card's crystal against the system clock, since
// following each callback's jitter would let it through to the beat.
class FrameClock {
public:
    enum class Update { Steady, Anchored, Reanchored };

    explicit FrameClock(double rate = 48000);
    void Reset(double rate);
    // At the start of each callback: the index of its first frame and the
    // time it began. An underflow, or a lasting jump in the callbacks'
    // timing, re-anchors the map.
    Update Callback(int64_t frame, int64_t nowNs, bool underflow);
    // The frame produced at `ns`, rounded to the nearest.
    int64_t FrameAt(int64_t ns) const;
    double TimeAt(int64_t frame) const;
    // The drift correction in force, in parts per million.
    double DriftPpm() const { return (nsPerFrame_ / nominalNsPerFrame_ - 1) * 1e6; }
    // How late the last callback came against the map, once it had settled.
    bool Settled() const { return settled_; }
    double LastOffsetNs() const { return lastOffset_; }

    static constexpr int64_t SettleNs = 300'000'000;    // follow the earliest callbacks this long
    static constexpr int64_t WindowNs = 2'000'000'000;   // one drift measurement
    static constexpr int64_t JumpNs = 15'000'000;        // larger offsets are a break, not drift...
    static constexpr int64_t JumpWindowNs = 250'000'000; // ...when they last this long

private:
    void Anchor(int64_t frame, int64_t nowNs);
    void SetRate(int64_t frame, double nsPerFrame);

    double nominalNsPerFrame_;
    double nsPerFrame_;
    bool anchored_ = false;
    int64_t baseFrame_ = 0;
    double baseNs_ = 0;
    int64_t settleUntil_ = 0;
    int64_t windowStart_ = 0;
    double windowMin_ = 0;
    bool windowEmpty_ = true;
    int64_t jumpStart_ = 0;
    double jumpMin_ = 0;
    bool jumpEmpty_ = true;
    double freq_ = 0; // integral part of the correction, relative
    bool settled_ = false;
    double lastOffset_ = 0;
};

// The device under the output: RtAudio in the program, stand-ins in tests.
class AudioOut;
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Opens a stereo float stream whose callback will call out.Render.
    // False when no output can be had.
    virtual bool Open(AudioOut &out, unsigned rate, unsigned periodFrames) = 0;
    // Starts the callbacks of the open stream.
    virtual bool Start() = 0;
    virtual void Close() = 0;
    virtual unsigned SampleRate() const = 0;
    virtual unsigned PeriodFrames() const = 0;
    // The stream stopped by itself (the server went away).
    virtual bool Broken() const { return false; }
    // Which sound system carries the stream, for the log.
    virtual std::string Name() const = 0;
};

class AudioOut {
public:
    static constexpr unsigned RequestedRate = 48000;
    static constexpr unsigned RequestedPeriod = 256;
    // Retry a failed start no sooner than this, so that a missing sound
    // system does not cost every beat an attempt.
    static constexpr uint32_t RetryMs = 10000;

    explicit AudioOut(std::unique_ptr<AudioDevice> device, TickSource &ticks = SystemTicks());
    ~AudioOut();
    AudioOut(const AudioOut &) = delete;
    AudioOut &operator=(const AudioOut &) = delete;

    // UI thread. Opens the stream on first need (and again after it broke);
    // true while it runs.
    bool Start();
    bool Running() const { return running_; }
    unsigned SampleRate() const { return rate_; }
    unsigned PeriodFrames() const { return period_; }
    // From a beat's instant to its first sample leaving the callback.
    int64_t LatencyNs() const { return latencyNs_; }
    int64_t LatencyFrames() const { return latencyFrames_; }

    // UI thread: the synthesiser the stream renders from now on, at the
    // stream's rate. A synthesiser renders for one running output at a time.
    void AttachSynth(BlockSynth *synth);
    BlockSynth *Synth() const { return synth_.load(std::memory_order_acquire); }

    // UI thread. `instantNs` is the beat's instant (CurrentBeatInstant());
    // negative plays as soon as possible. False when the stream is not
    // running or the queue is full.
    bool PostMidi(uint32_t message, int64_t instantNs);
    bool PostSample(const AudioSample *sample, float gain, int64_t instantNs);

    // Counters the callback keeps, readable from any thread.
    uint64_t LateEvents() const { return late_.load(std::memory_order_relaxed); }
    uint64_t DroppedEvents() const { return dropped_.load(std::memory_order_relaxed); }
    uint64_t Reanchors() const { return reanchors_.load(std::memory_order_relaxed); }
    // The earliest and the latest a settled callback came against the map;
    // the latency must cover the earliest, plus a period and a block.
    int64_t MaxCallbackEarlyNs() const { return maxEarly_.load(std::memory_order_relaxed); }
    int64_t MaxCallbackLateNs() const { return maxLate_.load(std::memory_order_relaxed); }
    // The map's drift correction, parts per million.
    double DriftPpm() const { return driftPpm_.load(std::memory_order_relaxed); }

    // The callback: fills `frames` interleaved stereo frames; `nowNs` is when
    // the callback began. Tests call it directly with a virtual clock.
    void Render(float *out, unsigned frames, int64_t nowNs, bool underflow);
    // Frames rendered so far, callback side.
    int64_t FramesRendered() const { return nextFrame_; }

    static constexpr int64_t Asap = -1;

private:
    struct Event {
        enum Kind : uint8_t { Midi, Sample } kind;
        uint32_t message;
        float gain;
        const AudioSample *sample;
        int64_t atNs; // when it is to sound; Asap
        int64_t frame; // callback side
    };
    struct Voice {
        const float *data = nullptr;
        int64_t frames = 0;
        int64_t pos = 0;
        float gain = 1;
        int start = 0; // offset within the first block
    };
    enum : size_t { RingSize = 512, PendingMax = 256, MaxVoices = 16 };

    bool Push(Event e, int64_t instantNs);
    void ReportFromCallback();
    void Stop();
    void DrainRing();
    void RenderBlock();
    void StartVoice(const Event &e, int offset);

    std::unique_ptr<AudioDevice> device_;
    TickSource &ticks_;
    bool running_ = false;
    bool everStarted_ = false;
    bool failedBefore_ = false;
    uint32_t lastFailMs_ = 0;
    unsigned rate_ = 0;
    unsigned period_ = 0;
    int64_t latencyNs_ = 0;
    int64_t latencyFrames_ = 0;
    std::atomic<BlockSynth *> synth_{nullptr};

    // The queue: written by the UI thread, read by the callback.
    Event ring_[RingSize];
    std::atomic<size_t> head_{0}; // next to write
    std::atomic<size_t> tail_{0}; // next to read

    std::atomic<uint64_t> late_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> reanchors_{0};
    std::atomic<int64_t> maxEarly_{0};
    std::atomic<int64_t> maxLate_{0};
    std::atomic<double> driftPpm_{0};
    uint64_t loggedLate_ = 0;      // UI side
    uint64_t loggedReanchors_ = 0; // UI side

    // Callback side only.
    FrameClock clock_;
    // The output is rendered in whole blocks, so that the synthesiser's
    // blocks line up with the frame count; a callback hands out the rest of
    // the last block first.
    int64_t nextFrame_ = 0;  // first frame of the next callback
    int64_t renderedTo_ = 0; // first frame not yet rendered: the first free frame
    float block_[2 * BlockSynth::BlockFrames] = {};
    int blockPos_ = BlockSynth::BlockFrames; // frames of block_ already handed out
    Event pending_[PendingMax];
    size_t pendingCount_ = 0;
    Voice voices_[MaxVoices];
};

// The output in use: the real one (RtAudio) unless a test installed another.
AudioOut &Audio();
// Installs `out` (not owned; null restores the real one); returns the previous.
AudioOut *SetAudio(AudioOut *out);

} // namespace platform
