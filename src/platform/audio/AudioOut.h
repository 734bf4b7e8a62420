#pragma once
// The program's one audio output stream. The UI thread posts events stamped
// with the monotonic instant they belong to; the stream's callback places
// each so that it is heard at that instant plus one constant latency, to the
// sample, mixing the built-in synthesiser and decoded samples (the bell).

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
    // What a beat's post is allowed to come after its instant, beyond the
    // server's queue, a period and a block.
    static constexpr int64_t AllowanceNs = 22'000'000;
    static constexpr int64_t Asap = -1;
    // A render for which the server has said nothing about playback.
    static constexpr int64_t Unreported = INT64_MIN;
    // A beat that would be heard later than this after its place is lost in
    // a break of the stream, rather than heard next to the beats after it.
    static constexpr int64_t StaleNs = 100'000'000;
    // After an anchoring, how far behind the callback the server plays is
    // watched this long, its least taken: right after a stream opens a sink
    // may still report the latency it idled at. Shorter than a beat at the
    // fastest tempo, so that the first beat after Start is already placed
    // with what was learnt.
    static constexpr int64_t LeadWatchNs = 200'000'000;
    // A latency that grows is rounded up to this, so that it moves once.
    static constexpr int64_t LatencyStepNs = 10'000'000;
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
    // From a beat's instant to when the server plays its first frame, heard.
    // Set when the stream opens; it grows, once after each anchoring, when
    // the server says it plays further behind the callback than that allows
    // for (a Bluetooth or network sink), so that beats are not late.
    int64_t LatencyNs() const { return latencyNs_.load(std::memory_order_acquire); }
    // How often the latency grew, over every stream this output opened.
    uint64_t LatencyRaises() const { return latencyRaises_.load(std::memory_order_relaxed); }

    // Any thread: the synthesiser the stream renders from now on, at the
    // stream's rate. Detaching (null) returns only once the callback has
    // let go of the previous one, so it may then be released.
    void AttachSynth(BlockSynth *synth);
    BlockSynth *Synth() const { return synth_.load(std::memory_order_acquire); }

    // UI thread. `instantNs` is the beat's instant; Asap plays at once.
    // False when it will not sound: the stream is closed or the queue full.
    // A posted beat is heard at instantNs + LatencyNs(), or, when the stream
    // breaks off then, at most StaleNs later, or not at all; never twice.
    bool PostMidi(uint32_t message, int64_t instantNs);
    bool PostSample(const AudioSample *sample, float gain, int64_t instantNs);
    // When what is posted for `instantNs` will be heard; Asap for Asap.
    int64_t HeardAt(int64_t instantNs) const { return instantNs < 0 ? Asap : instantNs + LatencyNs(); }
    // UI thread: what was posted ahead for an instant after `instantNs`, and
    // has not been played yet, is dropped (a stopped beat's last clicks).
    void Revoke(int64_t instantNs);
    // Applies to everything the stream plays from the next block on.
    void SetGain(float amplitude) override;
    float Gain() const { return gainTarget_.load(std::memory_order_relaxed); }
    // Called (on the UI thread) by a post that finds the stream closed.
    void SetOnWanted(std::function<void()> wanted) { onWanted_ = std::move(wanted); }
    // When the last event was posted, on the monotonic clock; 0 for never.
    int64_t LastPostNs() const { return lastPostNs_.load(std::memory_order_relaxed); }

    // Counters the callback keeps, readable from any thread.
    uint64_t LateEvents() const { return late_.load(std::memory_order_relaxed); }
    // Stale (lost in a break of the stream), or with the queue full.
    uint64_t DroppedEvents() const { return dropped_.load(std::memory_order_relaxed); }
    // How often the map started again after the stream broke off.
    uint64_t Reanchors() const { return reanchors_.load(std::memory_order_relaxed); }
    // Of those, the ones that followed an underflow the server reported.
    uint64_t Underflows() const { return underflows_.load(std::memory_order_relaxed); }
    // The farthest the server's reports fell before and after the map,
    // once it had settled: their noise.
    int64_t MaxCallbackEarlyNs() const { return maxEarly_.load(std::memory_order_relaxed); }
    int64_t MaxCallbackLateNs() const { return maxLate_.load(std::memory_order_relaxed); }
    // The sound card's rate against the nominal one, parts per million.
    double DriftPpm() const { return driftPpm_.load(std::memory_order_relaxed); }
    // The thread the callback last ran on (its kernel id), 0 before any.
    int CallbackThread() const { return callbackTid_.load(std::memory_order_relaxed); }

    // The callback: fills `frames` interleaved stereo frames. `playNs` is
    // when the server will play the first of them, by its own report on the
    // monotonic clock, or Unreported; `underflow`, that the server ran out
    // since the last call. Tests call it directly on virtual time.
    void Render(float *out, unsigned frames, int64_t playNs, bool underflow);
    // Frames rendered so far, callback side.
    int64_t FramesRendered() const { return nextFrame_; }

private:
    struct Event {
        enum Kind : uint8_t { Midi, Sample, Cutoff } kind;
        uint32_t message;
        float gain;
        const AudioSample *sample;
        int64_t atNs;  // when it is to be heard; Asap. Cutoff: what is heard after it goes
        int64_t frame; // callback side; Unplaced while the map is unknown
    };
    struct Voice {
        const float *data = nullptr;
        int64_t frames = 0;
        int64_t pos = 0;
        float gain = 1;
        int start = 0; // offset within the first block
    };
    enum : size_t { RingSize = 512, PendingMax = 256, MaxVoices = 16 };
    static constexpr int64_t Unplaced = INT64_MAX;

    bool Push(Event e, int64_t instantNs);
    bool Enqueue(const Event &e);
    void DrainRing();
    bool Place(Event &e);
    void Replace();
    void Insert(const Event &e);
    void DropPendingAfter(int64_t atNs);
    void RenderBlock();
    void StartVoice(const Event &e, int offset);
    void ApplyGain();
    // Grows the latency when the server plays further behind than it allows for.
    void WatchLead(int64_t playNs, unsigned frames);

    std::unique_ptr<AudioDevice> device_;
    TickSource &ticks_;
    std::mutex deviceLock_; // the keeper's calls against a synth being attached
    std::atomic<bool> running_{false};
    bool everStarted_ = false;
    std::atomic<unsigned> rate_{0};
    std::atomic<unsigned> period_{0};
    std::atomic<int64_t> latencyNs_{0};
    std::atomic<uint64_t> latencyRaises_{0};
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
    // Not yet started, in order of frame. Each keeps its instant, so that
    // when the map starts again it is placed afresh, never twice.
    Event pending_[PendingMax];
    size_t pendingCount_ = 0;
    bool underflowSeen_ = false; // reported with no playback report yet
    // Watching how far behind the callback the server plays, after an anchoring.
    bool watchingLead_ = false;
    int64_t watchSinceNs_ = 0;
    int64_t leastLeadNs_ = 0;
    unsigned mostFrames_ = 0; // the largest request meanwhile
    Voice voices_[MaxVoices];
    float gain_ = 1.0f;     // where the ramp stands
    float gainStep_ = float(1.0 / (GainRampSeconds * RequestedRate)); // the most it moves in a frame
};

} // namespace platform
