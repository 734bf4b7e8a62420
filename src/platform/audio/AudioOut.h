#pragma once
// The program's one audio output stream. The UI thread posts events stamped
// with the monotonic instant they belong to; the stream's callback plays each
// at that instant plus one constant latency, to the sample, mixing the
// built-in synthesiser and decoded samples (the bell).

#include "platform/audio/AudioDevice.h"
#include "platform/audio/FrameClock.h"
#include "platform/time/Ticks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// The volume of what the program's own stream plays, as the windows set it.
class OutputGain {
public:
    virtual ~OutputGain() = default;
    // Any thread: the amplitude factor, 0 to 1, the stream moves to smoothly.
    virtual void SetGain(float amplitude) = 0;
};

class AudioOut final : public OutputGain {
public:
    static constexpr unsigned RequestedRate = 48000;
    // 21.3 ms at 48 kHz: each callback wakes the sound server's client
    // threads, so a shorter period costs the processor more than the beat needs.
    static constexpr unsigned RequestedPeriod = 1024;
    // What a beat's post is allowed to come after its instant, beyond a
    // period and a block, including the drift loop's dead band (4 ms).
    static constexpr int64_t AllowanceNs = 22'000'000;
    static constexpr int64_t Asap = -1;
    // A change of gain is spread over this long at most, so that it never clicks.
    static constexpr double GainRampSeconds = 0.010;

    AudioOut(std::unique_ptr<AudioDevice> device, TickSource &ticks);
    ~AudioOut();
    AudioOut(const AudioOut &) = delete;
    AudioOut &operator=(const AudioOut &) = delete;

    // Opening and closing may wait for the sound server: the stream's keeper
    // (or a test) calls them, never the UI thread.
    // Opens and starts the stream, closing a broken one first; true while it runs.
    bool Start();
    void Stop();
    bool Broken() const;
    std::string DeviceName() const;

    // Any thread.
    bool Running() const { return running_.load(std::memory_order_acquire); }
    unsigned SampleRate() const { return rate_.load(std::memory_order_acquire); }
    unsigned PeriodFrames() const { return period_.load(std::memory_order_acquire); }
    // From a beat's instant to its first sample leaving the callback.
    int64_t LatencyNs() const { return latencyNs_.load(std::memory_order_acquire); }

    // Any thread: the synthesiser the stream renders from now on, at the
    // stream's rate. Detaching (null) returns only once the callback has
    // let go of the previous one, so it may then be released.
    void AttachSynth(BlockSynth *synth);
    BlockSynth *Synth() const { return synth_.load(std::memory_order_acquire); }

    // UI thread. `instantNs` is the beat's instant; Asap plays at once.
    // False when it will not sound: the stream is closed or the queue full.
    bool PostMidi(uint32_t message, int64_t instantNs);
    bool PostSample(const AudioSample *sample, float gain, int64_t instantNs);
    // Applies to everything the stream plays from the next block on.
    void SetGain(float amplitude) override;
    float Gain() const { return gainTarget_.load(std::memory_order_relaxed); }
    // Called (on the UI thread) by a post that finds the stream closed.
    void SetOnWanted(std::function<void()> wanted) { onWanted_ = std::move(wanted); }
    // When the last event was posted, on the monotonic clock; 0 for never.
    int64_t LastPostNs() const { return lastPostNs_.load(std::memory_order_relaxed); }

    // Counters the callback keeps, readable from any thread.
    uint64_t LateEvents() const { return late_.load(std::memory_order_relaxed); }
    uint64_t DroppedEvents() const { return dropped_.load(std::memory_order_relaxed); }
    uint64_t Reanchors() const { return reanchors_.load(std::memory_order_relaxed); }
    // Of those, the ones that followed an underflow the server reported.
    uint64_t Underflows() const { return underflows_.load(std::memory_order_relaxed); }
    // The earliest and the latest a settled callback came against the map;
    // the latency must cover the earliest, plus a period and a block.
    int64_t MaxCallbackEarlyNs() const { return maxEarly_.load(std::memory_order_relaxed); }
    int64_t MaxCallbackLateNs() const { return maxLate_.load(std::memory_order_relaxed); }
    // The map's drift correction, parts per million.
    double DriftPpm() const { return driftPpm_.load(std::memory_order_relaxed); }
    // The thread the callback last ran on (its kernel id), 0 before any.
    int CallbackThread() const { return callbackTid_.load(std::memory_order_relaxed); }

    // The callback: fills `frames` interleaved stereo frames; `nowNs` is when
    // the callback began. Tests call it directly with a virtual clock.
    void Render(float *out, unsigned frames, int64_t nowNs, bool underflow);
    // Frames rendered so far, callback side.
    int64_t FramesRendered() const { return nextFrame_; }

private:
    struct Event {
        enum Kind : uint8_t { Midi, Sample } kind;
        uint32_t message;
        float gain;
        const AudioSample *sample;
        int64_t atNs;  // when it is to sound; Asap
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
    void DrainRing();
    void RenderBlock();
    void StartVoice(const Event &e, int offset);
    void ApplyGain();

    std::unique_ptr<AudioDevice> device_;
    TickSource &ticks_;
    std::mutex deviceLock_; // the keeper's calls against a synth being attached
    std::atomic<bool> running_{false};
    bool everStarted_ = false;
    std::atomic<unsigned> rate_{0};
    std::atomic<unsigned> period_{0};
    std::atomic<int64_t> latencyNs_{0};
    int64_t latencyFrames_ = 0; // callback side, set before the stream starts
    std::atomic<BlockSynth *> synth_{nullptr};
    std::function<void()> onWanted_;
    std::atomic<int64_t> lastPostNs_{0};
    std::atomic<float> gainTarget_{1.0f};

    // The queue: written by the UI thread, read by the callback.
    Event ring_[RingSize];
    std::atomic<size_t> head_{0}; // next to write
    std::atomic<size_t> tail_{0}; // next to read

    std::atomic<uint64_t> late_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> reanchors_{0};
    std::atomic<uint64_t> underflows_{0};
    std::atomic<int64_t> maxEarly_{0};
    std::atomic<int64_t> maxLate_{0};
    std::atomic<double> driftPpm_{0};
    std::atomic<int> callbackTid_{0};
    // Odd while the callback renders: detaching a synth waits for it to
    // change, asleep on it (a futex word, so 32 bits).
    std::atomic<uint32_t> renders_{0};
    // How many callers wait on renders_, for the callback to wake.
    std::atomic<int> detaching_{0};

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
    float gain_ = 1.0f;     // where the ramp stands
    float gainStep_ = float(1.0 / (GainRampSeconds * RequestedRate)); // the most it moves in a frame
};

} // namespace platform
