#include "platform/audio/PipeWireDevice.h"

#include "platform/audio/AudioOut.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <pthread.h>

namespace platform {
namespace {

constexpr unsigned BytesPerFrame = 2 * sizeof(float);
// How long Start waits for the graph to run the stream.
constexpr int StartTimeoutS = 3;

// libpipewire's calls on a stream, on its data thread.
class LibPipeWireSide final : public PipeWireCycleSide {
public:
    explicit LibPipeWireSide(pw_stream *stream) : stream_(stream) {}
    bool Dequeue(Buffer &buffer) override
    {
        held_ = pw_stream_dequeue_buffer(stream_);
        if (!held_)
            return false;
        spa_data &data = held_->buffer->datas[0];
        buffer.data = static_cast<float *>(data.data);
        buffer.maxFrames = data.data ? data.maxsize / BytesPerFrame : 0;
        buffer.requested = held_->requested;
        return true;
    }
    bool StreamTime(Time &time) override
    {
        pw_time now{};
        if (pw_stream_get_time_n(stream_, &now, sizeof now) != 0)
            return false;
        time.nowNs = now.now;
        time.ticks = now.ticks;
        time.rateNum = now.rate.num;
        time.rateDenom = now.rate.denom;
        time.delayTicks = now.delay;
        time.queuedBytes = now.queued;
        time.bufferedFrames = now.buffered;
        return true;
    }
    void Queue(unsigned frames) override
    {
        spa_data &data = held_->buffer->datas[0];
        if (data.chunk) {
            data.chunk->offset = 0;
            data.chunk->stride = BytesPerFrame;
            data.chunk->size = frames * BytesPerFrame;
        }
        pw_stream_queue_buffer(stream_, held_);
        held_ = nullptr;
    }

private:
    pw_stream *stream_;
    pw_buffer *held_ = nullptr;
};

} // namespace

struct PipeWireDevice::Hooks {
    pw_stream_events stream{};
    pw_core_events core{};
    spa_hook streamHook{};
    spa_hook coreHook{};
};

PipeWireDevice::PipeWireDevice() : hooks_(std::make_unique<Hooks>())
{
    hooks_->stream.version = PW_VERSION_STREAM_EVENTS;
    hooks_->stream.process = &PipeWireDevice::OnProcess;
    hooks_->stream.state_changed = [](void *self, pw_stream_state old, pw_stream_state state, const char *error) {
        OnStateChanged(self, old, state, error);
    };
    hooks_->core.version = PW_VERSION_CORE_EVENTS;
    hooks_->core.error = &PipeWireDevice::OnCoreError;
}

PipeWireDevice::~PipeWireDevice() { Close(); }

bool PipeWireDevice::Fail(const char *what)
{
    // Called with the loop's lock held, or before its thread runs.
    const std::string text = what;
    if (text != toldFailure_)
        qInfo("Audio output: PipeWire: %s", what);
    toldFailure_ = text;
    if (loop_)
        pw_thread_loop_unlock(loop_);
    Close();
    return false;
}

bool PipeWireDevice::Open(AudioOut &out, unsigned rate, unsigned periodFrames)
{
    Close();
    // Initialises the library's own state once for the process; later calls do nothing.
    pw_init(nullptr, nullptr);
    out_ = &out;
    rate_ = rate;
    period_ = std::max(periodFrames, MinPeriodFrames);
    broken_.store(false);
    state_.store(PW_STREAM_STATE_UNCONNECTED);
    loop_ = pw_thread_loop_new("audio events", nullptr);
    if (!loop_) {
        qInfo("Audio output: PipeWire: no event loop");
        return false;
    }
    pw_thread_loop_lock(loop_);
    if (pw_thread_loop_start(loop_) < 0)
        return Fail("no event thread");
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_)
        return Fail("no context");
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_)
        return Fail("cannot connect");
    pw_core_add_listener(core_, &hooks_->coreHook, &hooks_->core, this);
    pw_thread_loop_unlock(loop_);
    toldFailure_.clear();
    return true;
}

bool PipeWireDevice::Start()
{
    if (!core_ || stream_)
        return false;
    pw_thread_loop_lock(loop_);
    char latency[32];
    std::snprintf(latency, sizeof latency, "%u/%u", period_, rate_);
    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, "Taktolo",
                                             PW_KEY_NODE_NAME, "Taktolo", PW_KEY_NODE_LATENCY, latency, nullptr);
    // No cycle runs before the stream exists; a reopened one may run on a
    // new data thread, named afresh.
    named_ = false;
    stream_ = pw_stream_new(core_, "Beat", props);
    if (!stream_)
        return Fail("cannot make a stream");
    side_ = std::make_unique<LibPipeWireSide>(stream_);
    writer_ = std::make_unique<PipeWireWriter>(*out_, rate_);
    pw_stream_add_listener(stream_, &hooks_->streamHook, &hooks_->stream, this);

    uint8_t buffer[512];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = rate_;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // The callback renders on PipeWire's real-time data thread, at the cycle.
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
                                       | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0)
        return Fail("cannot open a stream");
    // A stream that is never linked to a sink would stay silent for good.
    if (const char *failure = AwaitState(PW_STREAM_STATE_STREAMING))
        return Fail(failure);
    pw_thread_loop_unlock(loop_);
    toldFailure_.clear();
    return true;
}

const char *PipeWireDevice::AwaitState(int wanted)
{
    for (;;) {
        const int state = state_.load();
        if (state == wanted)
            return nullptr;
        if (state == PW_STREAM_STATE_ERROR || broken_.load())
            return "the stream failed";
        if (pw_thread_loop_timed_wait(loop_, StartTimeoutS) != 0)
            return wanted == PW_STREAM_STATE_STREAMING ? "the stream was not played within three seconds"
                                                       : "the stream did not stop within three seconds";
    }
}

bool PipeWireDevice::Park()
{
    if (!stream_ || broken_.load()) {
        Close();
        return false;
    }
    pw_thread_loop_lock(loop_);
    pw_stream_set_active(stream_, false);
    if (const char *failure = AwaitState(PW_STREAM_STATE_PAUSED))
        return Fail(failure);
    pw_thread_loop_unlock(loop_);
    // A cycle the graph began before it let the stream go ends before
    // this returns: the data thread runs this after it.
    pw_loop_invoke(pw_data_loop_get_loop(pw_context_get_data_loop(context_)),
                   [](spa_loop *, bool, uint32_t, const void *, size_t, void *) { return 0; }, 0, nullptr, 0, true,
                   nullptr);
    parked_ = true;
    return true;
}

bool PipeWireDevice::Resume()
{
    if (!parked_ || broken_.load()) {
        Close();
        return false;
    }
    parked_ = false;
    pw_thread_loop_lock(loop_);
    // The graph's position moved on while the stream stood: a fresh map.
    writer_ = std::make_unique<PipeWireWriter>(*out_, rate_);
    pw_stream_set_active(stream_, true);
    if (const char *failure = AwaitState(PW_STREAM_STATE_STREAMING))
        return Fail(failure);
    pw_thread_loop_unlock(loop_);
    toldFailure_.clear();
    return true;
}

unsigned PipeWireDevice::QueuedFrames() const
{
    // A frame handed over in a cycle is heard a cycle and the device's
    // delay later; a cycle of another client's making is never longer than
    // ours, as the graph runs the smallest quantum asked for. Where the
    // graph's reports say it plays further behind, the output's lead grows.
    return period_ + unsigned(uint64_t(rate_) * SinkBufferUs / 1000000);
}

void PipeWireDevice::Close()
{
    if (!loop_)
        return;
    parked_ = false;
    pw_thread_loop_lock(loop_);
    if (stream_) {
        // Takes the stream off the data thread: no callback runs after this.
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    writer_.reset();
    side_.reset();
    if (core_) {
        spa_hook_remove(&hooks_->coreHook);
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
    hooks_->streamHook = {};
    hooks_->coreHook = {};
}

void PipeWireDevice::OnStateChanged(void *self, int, int state, const char *)
{
    auto *device = static_cast<PipeWireDevice *>(self);
    const int was = device->state_.exchange(state);
    // Once played, a stream that errs or comes unlinked is gone.
    if (state == PW_STREAM_STATE_ERROR || (was >= PW_STREAM_STATE_PAUSED && state == PW_STREAM_STATE_UNCONNECTED))
        device->broken_.store(true, std::memory_order_relaxed);
    pw_thread_loop_signal(device->loop_, false);
}

void PipeWireDevice::OnCoreError(void *self, uint32_t id, int, int, const char *)
{
    auto *device = static_cast<PipeWireDevice *>(self);
    // An error on the core itself is the daemon's connection lost.
    if (id == PW_ID_CORE)
        device->broken_.store(true, std::memory_order_relaxed);
    pw_thread_loop_signal(device->loop_, false);
}

void PipeWireDevice::OnProcess(void *self)
{
    // The audio callback, on the data thread once a cycle: nothing here
    // waits or allocates.
    auto *device = static_cast<PipeWireDevice *>(self);
    if (!device->named_) {
        // The context's data thread is the program's audio thread.
        pthread_setname_np(pthread_self(), "audio render");
        device->named_ = true;
    }
    device->writer_->OnProcess(*device->side_);
}

void PipeWireWriter::OnProcess(PipeWireCycleSide &graph)
{
    PipeWireCycleSide::Buffer buffer;
    if (!graph.Dequeue(buffer))
        return;
    if (!buffer.data) {
        graph.Queue(0);
        return;
    }
    unsigned frames = buffer.maxFrames;
    if (buffer.requested)
        frames = unsigned(std::min<uint64_t>(buffer.requested, frames));
    // When the first frame written now is heard, from the graph's clock at
    // this cycle's start: the delay to the device, and what the stream
    // still holds queued and its resampler keeps.
    int64_t playNs = AudioOut::Unreported;
    bool underflow = false;
    PipeWireCycleSide::Time time;
    if (graph.StreamTime(time) && time.rateDenom > 0 && time.nowNs > 0) {
        GraphTime::Cycle cycle;
        cycle.nowNs = time.nowNs;
        cycle.ticks = time.ticks;
        cycle.tickNs = 1e9 * time.rateNum / time.rateDenom;
        cycle.delayTicks = double(time.delayTicks);
        cycle.heldFrames = double(time.queuedBytes) / BytesPerFrame + double(time.bufferedFrames);
        cycle.frames = frames;
        const GraphTime::Heard heard = graph_.Next(cycle);
        playNs = heard.playNs;
        underflow = heard.underflow;
        // The stream's first buffer is taken a cycle before the graph plays
        // it: the next cycle comes two quanta on, the stream's position one.
        // So its frames play a cycle after what the first cycle's time
        // says. Told so, not left unreported, the first beat after a Start
        // is placed a cycle sooner; should a graph not do this, the reports
        // after it move the young map.
        if (!timed_)
            playNs += std::llround(double(frames) * 1e9 / rate_);
        timed_ = true;
    } else {
        graph_.Skip(frames);
    }
    out_.Render(buffer.data, frames, playNs, underflow);
    graph.Queue(frames);
}

} // namespace platform
