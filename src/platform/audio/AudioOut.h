#pragma once
// The program's one audio output stream. The UI thread posts events stamped
// with the monotonic instant they are to be heard at; the stream's callback
// places each on the frame the server plays at that instant, to the sample,
// and mixes the built-in synthesiser and decoded samples (the bell). What is
// taken back (Stop, Mute, a new tempo) is rendered again where the server
// lets its queue be written over.

#include "platform/audio/AudioDevice.h"
#include "platform/audio/EventQueue.h"
#include "platform/audio/Mixer.h"
#include "platform/audio/Placement.h"
#include "platform/time/Ticks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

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
    static constexpr int64_t Asap = -1;
    // A render for which the server has said nothing about playback.
    static constexpr int64_t Unreported = INT64_MIN;
    static constexpr int64_t StaleNs = Placement::StaleNs;
    static constexpr double GainRampSeconds = Mixer::GainRampSeconds;
    // A take-back renders again no nearer the present than this beyond what
    // the device says is out of reach: the time its write takes to land.
    static constexpr int64_t RewriteMarginNs = 3'000'000;

    AudioOut(std::unique_ptr<AudioDevice> device, TickSource &ticks);
    ~AudioOut();
    AudioOut(const AudioOut &) = delete;
    AudioOut &operator=(const AudioOut &) = delete;

    // Opening and closing may wait for the sound server: the stream's keeper
    // (or a test) calls them, never the UI thread.
    // Opens and starts the stream, or resumes a parked one, closing a
    // broken one first; true while it runs.
    bool Start();
    // Closes the stream.
    void Stop();
    // Stops it playing, parked at the server where the device can, else closed.
    void Idle();
    bool Broken() const;
    std::string DeviceName() const;

    // Any thread.
    bool Running() const { return running_.load(std::memory_order_acquire); }
    unsigned SampleRate() const { return rate_.load(std::memory_order_acquire); }
    unsigned PeriodFrames() const { return period_.load(std::memory_order_acquire); }
    // How long before its instant a post must come to be heard on time:
    // the server's queue, a request and a block. It grows, once after each
    // anchoring, when the server plays further behind than it said.
    int64_t LeadNs() const { return placement_.LeadNs(); }
    // From a post's instant to when it is heard: none, unless the lead is
    // too long for a beat posted when the one before it is handled (a
    // Bluetooth or network sink far behind).
    int64_t LatencyNs() const { return placement_.LatencyNs(); }
    // How often that latency grew, over every stream this output opened.
    uint64_t LatencyRaises() const { return placement_.LatencyRaises(); }

    // Any thread: the synthesiser the stream renders from now on, at the
    // stream's rate. Detaching (null) returns only once the callback has
    // let go of the previous one, so it may then be released.
    void AttachSynth(BlockSynth *synth);
    BlockSynth *Synth() const { return synth_.load(std::memory_order_acquire); }

    // UI thread. `instantNs` is when it is to be heard; Asap plays at once.
    // False when it will not sound: the queue is full, or (Asap) the
    // stream is closed. A post for an instant while the stream is closed
    // waits for it to open and plays then, unless it is long past.
    // A post is heard at instantNs + LatencyNs() when it came LeadNs()
    // before that; later, at the first frame that can still change; when
    // the stream breaks off then, at most StaleNs later, or not at all;
    // never twice.
    bool PostMidi(uint32_t message, int64_t instantNs);
    bool PostSample(const AudioSample *sample, float gain, int64_t instantNs);
    // When what is posted for `instantNs` will be heard; Asap for Asap.
    int64_t HeardAt(int64_t instantNs) const { return instantNs < 0 ? Asap : instantNs + LatencyNs(); }
    // UI thread: what was posted for an instant after `instantNs` is not
    // heard, also where the server holds it already, as far as it allows.
    void Revoke(int64_t instantNs);
    // UI thread: nothing is heard after `instantNs`: what was posted, and
    // what still rings, fades out there.
    void Silence(int64_t instantNs);
    // Applies to everything the stream plays from the next block on.
    void SetGain(float amplitude) override;
    float Gain() const { return gainTarget_.load(std::memory_order_relaxed); }
    // Called (on the UI thread) by a post that finds the stream closed.
    void SetOnWanted(std::function<void()> wanted) { onWanted_ = std::move(wanted); }
    // When the last event was posted, on the monotonic clock; 0 for never.
    int64_t LastPostNs() const { return lastPostNs_.load(std::memory_order_relaxed); }

    // Counters the callback keeps, readable from any thread.
    // Sounds that started later than their instant (beyond the latency).
    uint64_t LateEvents() const { return late_.load(std::memory_order_relaxed); }
    // Sounds left out: lost in a break of the stream, or with the queue full.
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
    // The same in two steps, for a device that can write over what it
    // queued: the report first, then TakeBack, then the frames.
    void Report(int64_t playNs, bool underflow, unsigned frames);
    void Fill(float *out, unsigned frames);
    // Callback side, on a device that writes over its queue: when something
    // was taken back, renders again from the first frame heard no sooner
    // than `reachNs` from now (what the server plays before that is out of
    // reach). Returns how many frames the next Fill hands out again, to be
    // written over the last ones written; 0 for none.
    int64_t TakeBack(int64_t reachNs);
    // Frames handed out so far, callback side.
    int64_t FramesRendered() const { return mixer_.Handed(); }
    // Callback side: whether the map stands on more than one report, so
    // that what is posted late is placed at once.
    bool MapConfirmed() const { return placement_.Clock().Confirmed(); }

private:
    // Plays a parked stream again; false where there was none, or it is gone.
    bool Resume();
    // The callback's state, all of it, set while no callback runs.
    void ResetCallback(unsigned rate, unsigned period);
    bool Push(OutEvent e, int64_t instantNs);
    // Queues a Revoke or a Silence, and wakes a device that writes over its queue.
    void TakeBackAfter(OutEvent::Kind kind, int64_t instantNs);
    void DrainQueue();
    void Replace();
    // Of what waited for the stream and comes too late for its frame, only
    // the newest beat's first sounds are heard: several at the opening
    // would pile up on one frame, off the beat.
    void KeepNewestLateWait();
    // Whether `e` is kept unplaced until the map can say where it goes.
    bool Waits(const OutEvent &e) const;
    // What was taken back is not heard, where nothing can be written over.
    void TakeBackAhead();
    // When a sound too late for its frame is heard, at the soonest.
    int64_t SoonestNs();

    std::unique_ptr<AudioDevice> device_;
    TickSource &ticks_;
    std::mutex deviceLock_; // the keeper's calls against a synth being attached
    std::atomic<bool> running_{false};
    bool parked_ = false; // under deviceLock_
    bool everStarted_ = false;
    std::atomic<unsigned> rate_{0};
    std::atomic<unsigned> period_{0};
    std::atomic<BlockSynth *> synth_{nullptr};
    std::function<void()> onWanted_;
    std::atomic<int64_t> lastPostNs_{0};
    std::atomic<float> gainTarget_{1.0f};
    EventQueue queue_; // the UI thread writes, the callback reads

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

    // The callback's own, set by Start before the device starts and by no
    // other thread after.
    Placement placement_;
    Mixer mixer_;
    bool underflowSeen_ = false; // reported with no playback report yet
    bool lateWaits_ = false; // something that waited was placed late
    // A take-back to render: what was posted goes from this frame on, and
    // from that one on, everything (Silence).
    int64_t takeBackFrom_ = Mixer::Unplaced;
    int64_t silenceFrom_ = Mixer::Unplaced;
    // How far ahead of now the device can write over its queue; negative
    // where it cannot.
    int64_t reachNs_ = -1;
};

} // namespace platform
