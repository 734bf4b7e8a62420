#pragma once
// Sound servers as the devices' callbacks meet them, on virtual time and
// with no server: what each says of playback, the memory it lends, and a
// sink that plays what it was given, so that a test hears each click when
// the listener would. Samples above ClickLevel count as a click.

#include "OfflineAudio.h"

#include "platform/audio/PipeWireDevice.h"
#include "platform/audio/PulseDevice.h"

#include <QString>

#include <cstdint>
#include <vector>

constexpr float ClickLevel = 0.5f;

// Posts a one-frame click a beat ahead of each beat, as the window posts
// its beats, and says which clicks a sink played off the beats.
class ClickBeats {
public:
    ClickBeats(OfflineOutput &o, int64_t firstNs, int64_t intervalNs) : o_(o), next_(firstNs), interval_(intervalNs) {}
    // Called as virtual time passes: posts every beat due within a beat.
    void PostDue();
    const std::vector<int64_t> &Instants() const { return instants_; }
    // Clicks heard further than `toleranceNs` from every beat, and beats
    // heard twice, as text; empty for none.
    QString Strays(const std::vector<int64_t> &heard, int64_t toleranceNs) const;
    // Beats from `fromNs` to `untilNs` not heard within `toleranceNs`.
    int Missing(const std::vector<int64_t> &heard, int64_t fromNs, int64_t untilNs, int64_t toleranceNs) const;

private:
    OfflineOutput &o_;
    int64_t next_;
    int64_t interval_;
    std::vector<int64_t> instants_;
};

// A PulseAudio playback stream: a queue of `QueueFrames` that the server
// asks to keep full a request at a time, played by a sink at the nominal
// rate once it is full, `sinkLatencyNs` behind; timing updates at every
// request or at a cadence, stamped when taken.
class PulseTrace final : public platform::PulseStreamSide {
public:
    static constexpr unsigned Rate = 48000;
    static constexpr unsigned RequestFrames = platform::PulseDevice::MinPeriodFrames;
    static constexpr unsigned QueueFrames = 2 * RequestFrames + 480;

    int64_t sinkLatencyNs = 0;     // whole microseconds, as the server says it
    size_t blockBytes = 1 << 20;   // the most the server lends at once
    int64_t updateEveryNs = 0;     // 0: an update before every request
    bool doubling = true;          // the gaps grow from 10 ms to updateEveryNs
    bool wallStamps = false;       // stamped on the wall clock, else the monotonic one
    int64_t wallLessMonotonic = 1'765'000'000'000'000'000;

    PulseTrace(OfflineOutput &o, platform::PulseWriter &writer, int64_t startNs);
    // Moves virtual time on to `untilNs`, a millisecond at a time: the sink
    // plays, updates come, requests are made; `each` runs every millisecond.
    template <class Each>
    void RunUntil(int64_t untilNs, Each each)
    {
        while (now_ < untilNs) {
            Step(now_ + 1000000);
            each();
        }
    }
    // The sink stops playing, as a suspended one does, and the stream is
    // told; the queue stays as it is unless the writer flushes it.
    void Suspend();
    void Resume();
    // The sink runs dry for `ns` (an underrun), and the stream is told
    // with no timing update.
    void Underrun(int64_t ns);
    int64_t NowNs() const { return now_; }

    const std::vector<int64_t> &Heard() const { return heard_; }
    // The clicks in what the server holds and has not played.
    int QueuedClicks() const;
    size_t BytesAsked() const { return asked_; }
    size_t BytesWritten() const { return written_; }
    int Pieces() const { return pieces_; }
    int Seeks() const { return seeks_; }
    int Flushes() const { return flushes_; }
    // Times the sink found the queue empty.
    int Underruns() const { return underruns_; }

    bool LatestTiming(Timing &timing) override;
    size_t BeginWrite(void **data, size_t bytes) override;
    void CancelWrite() override {}
    void Write(const void *data, size_t bytes, int64_t seek) override;
    void Flush();
    int64_t WallLessMonotonicNs() override { return wallLessMonotonic; }

private:
    void Step(int64_t toNs);
    void Play(int64_t toNs);
    void Update();

    OfflineOutput &o_;
    platform::PulseWriter &writer_;
    int64_t now_;
    std::vector<float> stream_; // left channel, by stream frame
    std::vector<float> lent_;
    int64_t writeIndex_ = 0;    // frames
    int64_t played_ = 0;        // frames read by the sink
    int64_t playedAtStart_ = 0; // at sinceNs_, since when the sink plays on
    int64_t sinceNs_ = 0;
    bool started_ = false;
    bool suspended_ = false;
    int underruns_ = 0;
    int64_t nextUpdateNs_ = 0;
    int64_t gapNs_ = 0;
    // libpulse asks for an update at once when the indexes it knows go
    // wrong (a flush, a write that seeks) and when the server says it ran
    // out: it comes a round trip later, at the next step.
    bool forcedUpdate_ = false;
    Timing timing_{};
    bool timed_ = false;
    std::vector<int64_t> heard_;
    size_t asked_ = 0, written_ = 0;
    int pieces_ = 0, seeks_ = 0, flushes_ = 0;
};

// A PipeWire graph running the stream: a cycle of `quantum` ticks at a time,
// the stream's time at each cycle's start, `delayTicks` from the graph to
// the device. The stream's frames are heard that delay after their cycle
// starts, one after another.
class GraphTrace final : public platform::PipeWireCycleSide {
public:
    static constexpr unsigned Rate = 48000;
    unsigned quantum = 1024;
    int64_t delayTicks = 0;
    bool askSize = true;       // the buffer says how much the graph wants
    unsigned bufferFrames = 8192;
    // The stream's first buffer is taken a cycle before the graph plays it,
    // as PipeWire 0.3 does: that first cycle's time is the graph's, the
    // next cycle that asks comes two quanta on, the stream's position one.
    bool primed = false;

    GraphTrace(OfflineOutput &o, platform::PipeWireWriter &writer, int64_t startNs);
    // Runs cycles up to `untilNs`; `each` runs after each cycle.
    template <class Each>
    void RunUntil(int64_t untilNs, Each each)
    {
        while (now_ < untilNs) {
            Cycle();
            each();
        }
    }
    // The next `cycles` run with no buffer of the stream's: a break.
    void Miss(int cycles) { missing_ = cycles; }
    // The next `cycles` give the stream no time.
    void Untimed(int cycles) { untimed_ = cycles; }
    const std::vector<int64_t> &Heard() const { return heard_; }
    int64_t NowNs() const { return now_; }

    bool Dequeue(Buffer &buffer) override;
    bool StreamTime(Time &time) override;
    void Queue(unsigned frames) override;

private:
    void Cycle();

    OfflineOutput &o_;
    platform::PipeWireWriter &writer_;
    int64_t now_;
    uint64_t ticks_ = 0;
    int missing_ = 0, untimed_ = 0;
    int cycles_ = 0;
    int64_t lagTicks_ = 0; // the buffer being filled is heard this much after its cycle
    std::vector<float> buffer_;
    bool lent_ = false;
    std::vector<int64_t> heard_;
};
