#include "platform/audio/PulseDevice.h"

#include <pulse/pulseaudio.h>

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <string>

#include <sys/eventfd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr unsigned BytesPerFrame = 2 * sizeof(float);

// How long opening waits for the server: one that takes the connection and
// never answers (PipeWire's service while its daemon starts) is given up
// on, and the keeper tries again, rather than waiting for good.
constexpr pa_usec_t AnswerTimeoutUs = 3 * PA_USEC_PER_SEC;

// Waits on the event thread, its lock held, until `state` says ready (1) or
// failed (-1), or the server has not answered in time (0); the state
// callbacks signal each change.
template <class State>
int AwaitReady(pa_threaded_mainloop *loop, pa_context *context, State state)
{
    struct Deadline {
        pa_threaded_mainloop *loop;
        bool passed;
    } deadline{loop, false};
    pa_time_event *timer = pa_context_rttime_new(
        context, pa_rtclock_now() + AnswerTimeoutUs,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *data) {
            auto *d = static_cast<Deadline *>(data);
            d->passed = true;
            pa_threaded_mainloop_signal(d->loop, 0);
        },
        &deadline);
    int s = state();
    while (s == 0 && !deadline.passed) {
        pa_threaded_mainloop_wait(loop);
        s = state();
    }
    if (timer)
        pa_threaded_mainloop_get_api(loop)->time_free(timer);
    return s;
}

// The error to tell for what AwaitReady returned: a server silent too long
// has set none of its own.
int WaitError(int ready) { return ready == 0 ? PA_ERR_TIMEOUT : -1; }

// libpulse's calls on an open stream, its event thread's lock held.
class LibPulseSide final : public PulseStreamSide {
public:
    explicit LibPulseSide(pa_stream *stream) : stream_(stream) {}
    bool LatestTiming(Timing &timing) override
    {
        const pa_timing_info *info = pa_stream_get_timing_info(stream_);
        if (!info)
            return false;
        timing.playing = info->playing != 0;
        timing.indexesKnown = !info->read_index_corrupt && !info->write_index_corrupt;
        timing.stamp = info->timestamp;
        timing.sinkUsec = info->sink_usec;
        timing.writeIndex = info->write_index;
        timing.readIndex = info->read_index;
        return true;
    }
    size_t BeginWrite(void **data, size_t bytes) override
    {
        size_t size = bytes;
        if (pa_stream_begin_write(stream_, data, &size) < 0 || !*data)
            return 0;
        return size;
    }
    void CancelWrite() override { pa_stream_cancel_write(stream_); }
    void Write(const void *data, size_t bytes, int64_t seek) override
    {
        pa_stream_write(stream_, data, bytes, nullptr, seek, PA_SEEK_RELATIVE);
    }
    void Flush() override
    {
        if (pa_operation *flushed = pa_stream_flush(stream_, nullptr, nullptr))
            pa_operation_unref(flushed);
    }
    int64_t WallLessMonotonicNs() override
    {
        timespec wall, mono;
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        return (int64_t(wall.tv_sec) - mono.tv_sec) * 1000000000 + (wall.tv_nsec - mono.tv_nsec);
    }

private:
    pa_stream *stream_;
};

} // namespace

PulseDevice::PulseDevice(std::function<std::string()> server, bool tellConnectFailure, ServerNews *news)
    : server_(std::move(server)), tellConnectFailure_(tellConnectFailure), news_(news),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

PulseDevice::~PulseDevice()
{
    Close();
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

void PulseDevice::Wake()
{
    if (wakeFd_ < 0)
        return;
    const uint64_t one = 1;
    // Never blocks: the counter only adds up until the event thread reads it.
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}


bool PulseDevice::ServerReachable()
{
    // libpulse would start a server when it finds none; only its sockets are looked for here.
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER") || !LocalServer().empty();
}

std::string PulseDevice::LocalServer()
{
    // As libpulse looks: the user's own server's folder, then a system-wide server's.
    QString folder = qEnvironmentVariable("PULSE_RUNTIME_PATH");
    if (folder.isEmpty()) {
        QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            runtime = QStringLiteral("/run/user/%1").arg(getuid());
        folder = runtime + QStringLiteral("/pulse");
    }
    for (const QString &socket : {folder + QStringLiteral("/native"), QStringLiteral("/var/run/pulse/native")})
        if (QFileInfo::exists(socket))
            return "unix:" + QFile::encodeName(socket).toStdString();
    return {};
}

bool PulseDevice::Fail(const char *what, bool connecting, int error)
{
    // Called with the event thread's lock held, or before the thread runs.
    if (error < 0)
        error = context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
    if (connecting)
        connectFailure_ = pa_strerror(error);
    // The keeper tries again every few seconds while it lasts: said once.
    const std::string text = std::string(what) + ": " + pa_strerror(error);
    if (text != toldFailure_ && (tellConnectFailure_ || !connecting))
        qInfo("Audio output: PulseAudio: %s", text.c_str());
    toldFailure_ = text;
    if (loop_)
        pa_threaded_mainloop_unlock(loop_);
    Close();
    return false;
}

bool PulseDevice::Open(AudioOut &out, unsigned rate, unsigned periodFrames)
{
    Close();
    out_ = &out;
    rate_ = rate;
    period_ = std::max(periodFrames, MinPeriodFrames);
    broken_.store(false);
    const std::string server = server_ ? server_() : std::string();
    if (server_ && server.empty()) {
        connectFailure_ = "no server there";
        return false;
    }
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
        qInfo("Audio output: PulseAudio: no event loop");
        return false;
    }
    pa_threaded_mainloop_set_name(loop_, "audio render");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Taktolo");
    if (!context_) {
        qInfo("Audio output: PulseAudio: no context");
        Close();
        return false;
    }
    pa_context_set_state_callback(context_, &PulseDevice::OnContextState, this);
    pa_threaded_mainloop_lock(loop_);
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Fail("cannot connect", true);
    if (pa_threaded_mainloop_start(loop_) < 0)
        return Fail("no event thread");
    const int connected = AwaitReady(loop_, context_, [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(state) ? 0 : -1;
    });
    if (connected <= 0)
        return Fail("cannot connect", true, WaitError(connected));
    // PipeWire's PulseAudio service names itself so.
    onPipeWire_ = false;
    struct Asked {
        PulseDevice *device;
        bool answered;
    } asked{this, false};
    pa_operation *info = pa_context_get_server_info(
        context_,
        [](pa_context *, const pa_server_info *server, void *data) {
            auto *asked = static_cast<Asked *>(data);
            asked->device->onPipeWire_ = server && server->server_name
                && std::strstr(server->server_name, "PipeWire") != nullptr;
            asked->answered = true;
            pa_threaded_mainloop_signal(asked->device->loop_, 0);
        },
        &asked);
    if (!info)
        return Fail("cannot connect");
    const int answered = AwaitReady(loop_, context_, [&] {
        return asked.answered ? 1 : pa_operation_get_state(info) == PA_OPERATION_RUNNING ? 0 : -1;
    });
    if (answered <= 0) {
        // Cancelled, so that a late answer finds nothing of this call.
        pa_operation_cancel(info);
        pa_operation_unref(info);
        return Fail("cannot connect", false, WaitError(answered));
    }
    pa_operation_unref(info);
    pa_threaded_mainloop_unlock(loop_);
    connectFailure_.clear();
    return true;
}

bool PulseDevice::Start()
{
    if (!context_ || stream_)
        return false;
    pa_threaded_mainloop_lock(loop_);
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate_, 2};
    stream_ = pa_stream_new(context_, "Beat", &format, nullptr);
    if (!stream_)
        return Fail("cannot make a stream");
    // Set before the stream exists: its callbacks come from then on.
    side_ = std::make_unique<LibPulseSide>(stream_);
    suspended_ = false;
    writer_ = std::make_unique<PulseWriter>(*out_, rate_);
    pa_stream_set_state_callback(stream_, &PulseDevice::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseDevice::OnWrite, this);
    pa_stream_set_underflow_callback(stream_, &PulseDevice::OnUnderflow, this);
    pa_stream_set_latency_update_callback(stream_, &PulseDevice::OnLatency, this);
    pa_stream_set_suspended_callback(stream_, &PulseDevice::OnSuspended, this);
    // The server asks for a period at a time and keeps a few queued; left
    // alone, it would queue two seconds and ask in bursts. The sink's own
    // buffer is what the queue holds beyond two requests.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = (QueuedPeriods * period_ + SinkFrames(rate_)) * BytesPerFrame;
    attr.prebuf = uint32_t(-1);
    attr.minreq = period_ * BytesPerFrame;
    attr.fragsize = uint32_t(-1);
    // The server's own account of playback places the beats: its timing,
    // kept up to date. Its interpolation between updates (pa_stream_get_time)
    // is not used: in trials it lagged the updates by tens of milliseconds
    // in the first seconds.
    const auto flags = PA_STREAM_AUTO_TIMING_UPDATE;
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
        return Fail("cannot open a stream");
    const int opened = AwaitReady(loop_, context_, [this] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(state) ? 0 : -1;
    });
    if (opened <= 0)
        return Fail("cannot open a stream", false, WaitError(opened));
    const pa_buffer_attr *granted = pa_stream_get_buffer_attr(stream_);
    queued_ = QueueFrames(rate_, period_, granted ? granted->tlength : 0);
    if (wakeFd_ >= 0) {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop_);
        // A wake rung while no stream was open is not for this one.
        uint64_t stale = 0;
        [[maybe_unused]] const ssize_t cleared = read(wakeFd_, &stale, sizeof stale);
        const pa_io_event_cb_t onWake = [](pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t, void *self) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
            auto *device = static_cast<PulseDevice *>(self);
            if (device->stream_ && pa_stream_get_state(device->stream_) == PA_STREAM_READY)
                device->writer_->WriteOver(*device->side_);
        };
        wakeEvent_ = api->io_new(api, wakeFd_, PA_IO_EVENT_INPUT, onWake, this);
    }
    pa_threaded_mainloop_unlock(loop_);
    toldFailure_.clear();
    return true;
}

unsigned PulseDevice::QueueFrames(unsigned rate, unsigned period, uint32_t grantedBytes)
{
    // The queue the server keeps for the stream, as it granted it, and the
    // sink's buffer after it. The sink's own latency is not known yet when
    // the stream opens (a sink still at its idle latency says seconds); the
    // period in the output's latency covers a sink that keeps a few
    // milliseconds more than asked.
    const uint32_t tlength = grantedBytes ? grantedBytes : (QueuedPeriods * period + SinkFrames(rate)) * BytesPerFrame;
    return unsigned(tlength / BytesPerFrame) + SinkFrames(rate);
}

void PulseDevice::Close()
{
    if (!loop_)
        return;
    // Joins the event thread: no callback runs after this.
    pa_threaded_mainloop_stop(loop_);
    if (wakeEvent_) {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop_);
        api->io_free(wakeEvent_);
        wakeEvent_ = nullptr;
    }
    if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    writer_.reset();
    side_.reset();
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

void PulseDevice::OnContextState(pa_context *context, void *self)
{
    auto *device = static_cast<PulseDevice *>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        device->broken_.store(true, std::memory_order_relaxed);
    pa_threaded_mainloop_signal(device->loop_, 0);
}

void PulseDevice::OnStreamState(pa_stream *stream, void *self)
{
    auto *device = static_cast<PulseDevice *>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        device->broken_.store(true, std::memory_order_relaxed);
    pa_threaded_mainloop_signal(device->loop_, 0);
}

void PulseDevice::OnLatency(pa_stream *stream, void *self)
{
    auto *device = static_cast<PulseDevice *>(self);
    if (device->writer_ && pa_stream_get_state(stream) == PA_STREAM_READY)
        device->writer_->OnTiming(*device->side_);
}

void PulseDevice::OnUnderflow(pa_stream *, void *self)
{
    auto *device = static_cast<PulseDevice *>(self);
    if (device->writer_)
        device->writer_->OnUnderflow();
}

void PulseDevice::OnSuspended(pa_stream *stream, void *self)
{
    auto *device = static_cast<PulseDevice *>(self);
    // A stream opened on a suspended sink wakes it: only a resume after a
    // suspend is news.
    const bool suspended = pa_stream_is_suspended(stream) > 0;
    if (device->news_ && suspended != device->suspended_)
        (suspended ? device->news_->suspends : device->news_->resumes).fetch_add(1, std::memory_order_relaxed);
    device->suspended_ = suspended;
    if (device->writer_)
        device->writer_->OnSuspended(*device->side_, suspended);
}

void PulseDevice::OnWrite(pa_stream *, size_t bytes, void *self)
{
    // The audio callback: renders straight into the server's shared memory.
    // The library's lock is held here.
    auto *device = static_cast<PulseDevice *>(self);
    if (device->writer_)
        device->writer_->OnWrite(*device->side_, bytes);
}

} // namespace platform
