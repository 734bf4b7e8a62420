#pragma once
// The output stream straight on PipeWire, where PipeWire serves the desktop's
// sound. Its PulseAudio service reports playback only every second and a
// half, stamped when it answers rather than when the graph ran, so a frame
// map fitted to it wanders by a quantum; PipeWire's own stream time comes
// with every cycle, stamped with the cycle's start.

#include "platform/audio/AudioDevice.h"
#include "platform/audio/GraphTime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct spa_hook;

namespace platform {

class AudioOut;

// What the graph lends the stream and says of it each cycle: libpipewire's
// calls in the program, a trace in tests.
class PipeWireCycleSide {
public:
    struct Buffer {
        float *data = nullptr;
        unsigned maxFrames = 0;
        uint64_t requested = 0; // frames the graph asks for; 0 for no say
    };
    // As the stream's time says it.
    struct Time {
        int64_t nowNs = 0;       // the cycle's start on the graph's clock; 0 for none yet
        uint64_t ticks = 0;      // the graph's position then
        uint32_t rateNum = 0;    // a tick's length, in seconds
        uint32_t rateDenom = 0;
        int64_t delayTicks = 0;  // from the graph to the device
        uint64_t queuedBytes = 0; // the stream's buffers not yet taken
        uint64_t bufferedFrames = 0; // kept in its resampler
    };
    virtual ~PipeWireCycleSide() = default;
    // A buffer to fill this cycle; false for none free.
    virtual bool Dequeue(Buffer &buffer) = 0;
    virtual bool StreamTime(Time &time) = 0;
    // Hands back what Dequeue lent, `frames` of it written (0: nothing).
    virtual void Queue(unsigned frames) = 0;
};

// The stream's side of each cycle, on the graph's data thread: when the
// frames written are heard, and the frames rendered. Nothing here waits
// or allocates.
class PipeWireWriter {
public:
    PipeWireWriter(AudioOut &out, unsigned rate) : out_(out), rate_(rate), graph_(rate) {}
    void OnProcess(PipeWireCycleSide &graph);

private:
    AudioOut &out_;
    unsigned rate_;
    GraphTime graph_;
    bool timed_ = false; // a cycle with the stream's time has come
};

class PipeWireDevice final : public AudioDevice {
public:
    // The quantum asked for. What the graph holds cannot be written over,
    // so a Start or a Stop waits up to a cycle and the sink's buffer: 1024
    // (21 ms at 48 kHz) keeps that within 30 ms. A busier graph may run a
    // smaller one, which only makes the cycles more frequent.
    static constexpr unsigned MinPeriodFrames = 1024;
    // Kept for the sink's own buffer after the graph's cycle (an ALSA
    // device's headroom): 20 ms.
    static constexpr unsigned SinkBufferUs = 20000;

    PipeWireDevice();
    ~PipeWireDevice() override;
    PipeWireDevice(const PipeWireDevice &) = delete;
    PipeWireDevice &operator=(const PipeWireDevice &) = delete;

    // Connects to the PipeWire daemon; fails at once when none answers.
    bool Open(AudioOut &out, unsigned rate, unsigned periodFrames) override;
    // Makes the stream and waits (a few seconds at most) until the graph
    // runs it: false when it finds nowhere to play.
    bool Start() override;
    void Close() override;
    // The stream stays linked, inactive: the graph does not run it, and
    // the sink may suspend. Resumed, it skips the connection, the
    // session manager's linking and the graph's start.
    bool Park() override;
    bool Resume() override;
    unsigned SampleRate() const override { return rate_; }
    unsigned PeriodFrames() const override { return period_; }
    unsigned QueuedFrames() const override;
    bool Broken() const override { return broken_.load(std::memory_order_relaxed); }
    std::string Name() const override { return "PipeWire"; }

private:
    struct Hooks;
    static void OnProcess(void *self);
    static void OnStateChanged(void *self, int old, int state, const char *error);
    static void OnCoreError(void *self, uint32_t id, int seq, int res, const char *message);
    bool Fail(const char *what);
    // With the loop's lock held: waits, a few seconds at most, until the
    // stream's state is `wanted`; what went wrong, or null.
    const char *AwaitState(int wanted);

    pw_thread_loop *loop_ = nullptr;
    pw_context *context_ = nullptr;
    pw_core *core_ = nullptr;
    pw_stream *stream_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
    AudioOut *out_ = nullptr;
    unsigned rate_ = 0;
    unsigned period_ = 0;
    std::atomic<int> state_{0};
    std::atomic<bool> broken_{false};
    std::string toldFailure_;
    bool named_ = false; // data thread; reset by Start before it runs
    bool parked_ = false;
    // The data thread's, set by Start before the stream exists.
    std::unique_ptr<PipeWireCycleSide> side_;
    std::unique_ptr<PipeWireWriter> writer_;
};

} // namespace platform
