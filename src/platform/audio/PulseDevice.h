#pragma once
// The output stream straight on PulseAudio (or PipeWire's PulseAudio
// service), rendered on libpulse's own event thread when the server asks
// for data: one thread wakes once a request, where a blocking writer and
// the library's thread would hand each period to each other.

#include "platform/audio/AudioDevice.h"
#include "platform/audio/PulseWriter.h"
#include "platform/audio/ServerNews.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct pa_context;
struct pa_io_event;
struct pa_stream;
struct pa_threaded_mainloop;

namespace platform {

class PulseDevice final : public AudioDevice {
public:
    // The server asks for a period at a time, at least this long (85 ms at
    // 48 kHz), and keeps two queued: a request may come a period late
    // without a gap. Each request wakes the event thread twice (the request,
    // then the server's release of the block written), and a wake-up is
    // most of what the stream costs the processor, so the periods are long.
    // A post must then come the queue and a period ahead of its frame
    // (under 0.31 s at 44.1 kHz), which the windows' posting half a second
    // ahead allows; Stop and Mute write over the queue, so its length is
    // not heard.
    static constexpr unsigned MinPeriodFrames = 4096;
    static constexpr unsigned QueuedPeriods = 2;
    // What the sink itself is asked to keep, beyond the stream's queue.
    // A queue of exactly two requests asks for none: the server then woke
    // every half millisecond while the beat played, at three to five times
    // its processor use, and a null sink at 44.1 kHz rounded each of those
    // wake-ups into a clock 0.12 % fast. 10 ms is a whole number of frames
    // at every common rate.
    static constexpr unsigned SinkBufferUs = 10000;

    // `server`, asked at each open, says where to connect ("unix:/path");
    // none lets libpulse look where it looks (PULSE_SERVER's server, when
    // set). A failure to connect is logged unless `tellConnectFailure` is
    // false, where the caller tells it, with ConnectFailure(). The sink's
    // suspends are counted in `news`, where given.
    explicit PulseDevice(std::function<std::string()> server = {}, bool tellConnectFailure = true,
                         ServerNews *news = nullptr);
    ~PulseDevice() override;
    PulseDevice(const PulseDevice &) = delete;
    PulseDevice &operator=(const PulseDevice &) = delete;

    // Connects to the server; may wait for it.
    bool Open(AudioOut &out, unsigned rate, unsigned periodFrames) override;
    // Opens the stream on it; requests, and so callbacks, follow.
    bool Start() override;
    void Close() override;
    unsigned SampleRate() const override { return rate_; }
    unsigned PeriodFrames() const override { return period_; }
    unsigned QueuedFrames() const override { return queued_; }
    bool Broken() const override { return broken_.load(std::memory_order_relaxed); }
    std::string Name() const override { return "PulseAudio"; }
    // Writes over what the server still holds, on its event thread.
    void Wake() override;
    bool WritesOver() const override { return true; }

    // Whether a PulseAudio server can be reached without starting one.
    static bool ServerReachable();
    // This machine's own server, where libpulse looks for its socket
    // ("unix:/path"); empty when no socket is there.
    static std::string LocalServer();
    // Why the last open could not connect (the server's or libpulse's
    // words); empty once one did.
    const std::string &ConnectFailure() const { return connectFailure_; }
    // Once open: the server is PipeWire's PulseAudio service.
    bool OnPipeWire() const { return onPipeWire_; }
    // What the output counts as queued ahead of being heard: the queue the
    // server granted (0: not known) and the sink's buffer after it.
    static unsigned QueueFrames(unsigned rate, unsigned period, uint32_t grantedBytes);

private:
    static void OnContextState(pa_context *context, void *self);
    static void OnStreamState(pa_stream *stream, void *self);
    static void OnWrite(pa_stream *stream, size_t bytes, void *self);
    static void OnLatency(pa_stream *stream, void *self);
    static void OnUnderflow(pa_stream *stream, void *self);
    static void OnSuspended(pa_stream *stream, void *self);
    // Logs `what` with the context's error, or with `error` where given.
    bool Fail(const char *what, bool connecting = false, int error = -1);
    static unsigned SinkFrames(unsigned rate) { return unsigned(uint64_t(rate) * SinkBufferUs / 1000000); }

    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    pa_stream *stream_ = nullptr;
    AudioOut *out_ = nullptr;
    unsigned rate_ = 0;
    unsigned period_ = 0;
    unsigned queued_ = 0;
    std::atomic<bool> broken_{false};
    bool onPipeWire_ = false;
    std::function<std::string()> server_;
    bool tellConnectFailure_;
    ServerNews *news_;
    std::string connectFailure_;
    // The last failure told, so that one lasting is told once.
    std::string toldFailure_;
    std::unique_ptr<PulseStreamSide> side_; // event thread, while a stream is open
    std::unique_ptr<PulseWriter> writer_;   // likewise
    bool suspended_ = false;                // likewise: the sink, as last told
    // Rung by Wake, watched by the event loop while a stream is open; kept
    // for the device's life, so that a Wake racing a Close rings nothing freed.
    int wakeFd_ = -1;
    pa_io_event *wakeEvent_ = nullptr;
};

} // namespace platform
