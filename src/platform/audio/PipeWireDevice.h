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
    bool named_ = false;     // data thread; reset by Start before it runs
    GraphTime graph_{48000}; // data thread, once the stream runs
};

} // namespace platform
