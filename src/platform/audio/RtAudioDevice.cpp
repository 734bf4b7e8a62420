#include "platform/audio/RtAudioDevice.h"

#include "platform/audio/AudioOut.h"
#include "platform/time/Ticks.h"

#include <rtaudio/RtAudio.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

namespace platform {
namespace {

// RtAudio's error callback carries no context; there is one stream per process.
std::atomic<bool> streamBroken{false};

void OnStreamError(RtAudioError::Type type, const std::string &text)
{
    // An ALSA underrun is reported here and again, as an underflow, to the
    // next callback, which re-anchors; only a failing device breaks the stream.
    const bool warning = type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING;
    if (!warning || (text.find("write error") != std::string::npos && text.find("underrun") == std::string::npos))
        streamBroken.store(true, std::memory_order_relaxed);
}

// alsa-lib prints its configuration errors (no card, no "default") to
// stderr itself. RtAudio links it, so its handler is found at run time.
using AlsaErrorHandler = void (*)(const char *, int, const char *, int, const char *, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);

void SilentAlsaError(const char *, int, const char *, int, const char *, ...) {}

class AlsaQuiet {
public:
    AlsaQuiet() : set_(reinterpret_cast<AlsaSetErrorHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
    {
        if (set_)
            set_(&SilentAlsaError);
    }
    ~AlsaQuiet()
    {
        if (set_)
            set_(nullptr); // alsa-lib's own handler again
    }
    AlsaQuiet(const AlsaQuiet &) = delete;
    AlsaQuiet &operator=(const AlsaQuiet &) = delete;

private:
    AlsaSetErrorHandler set_;
};

} // namespace

RtAudioDevice::RtAudioDevice() = default;

RtAudioDevice::~RtAudioDevice() { Close(); }

bool RtAudioDevice::JackServerRunning()
{
    QByteArray name = qgetenv("JACK_DEFAULT_SERVER");
    if (name.isEmpty() || name.contains('/'))
        name = "default";
    const QByteArray uid = QByteArray::number(uint(getuid()));
    // JACK2 keeps a socket, JACK1 a directory, in /dev/shm while it runs.
    return QFileInfo::exists(QFile::decodeName("/dev/shm/jack_" + name + "_" + uid + "_0"))
        || QFileInfo::exists(QFile::decodeName("/dev/shm/jack-" + uid + "/" + name));
}

bool RtAudioDevice::Open(AudioOut &out, unsigned rate, unsigned periodFrames)
{
    Close();
    out_ = &out;
    streamBroken.store(false);
    return TryOpen(RtAudio::LINUX_ALSA, rate, periodFrames)
        || (JackServerRunning() && TryOpen(RtAudio::UNIX_JACK, rate, periodFrames));
}

bool RtAudioDevice::TryOpen(int api, unsigned rate, unsigned periodFrames)
{
    AlsaQuiet quiet;
    const auto which = static_cast<RtAudio::Api>(api);
    try {
        audio_ = std::make_unique<RtAudio>(which);
        audio_->showWarnings(false);
        if (audio_->getDeviceCount() == 0) {
            audio_.reset();
            return false;
        }
        RtAudio::StreamParameters params;
        params.deviceId = audio_->getDefaultOutputDevice();
        params.nChannels = 2;
        RtAudio::StreamOptions options;
        options.streamName = "Taktolo";
        if (which == RtAudio::LINUX_ALSA) {
            options.flags = RTAUDIO_ALSA_USE_DEFAULT;
            options.numberOfBuffers = 4;
        }
        unsigned frames = periodFrames;
        audio_->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames, &RtAudioDevice::Callback, this,
                           &options, &OnStreamError);
        rate_ = audio_->getStreamSampleRate();
        period_ = frames;
        jack_ = which == RtAudio::UNIX_JACK;
        // ALSA's buffer holds the periods asked for; JACK says its latency.
        const long latency = audio_->getStreamLatency();
        queued_ = jack_ ? unsigned(std::max(latency, 0L)) + period_
                        : std::max(unsigned(std::max(latency, 0L)), period_ * std::max(options.numberOfBuffers, 2u));
        name_ = RtAudio::getApiDisplayName(which);
        if (period_ > periodFrames)
            qInfo("Audio output: %s gives periods of %u frames", name_.c_str(), period_);
        return true;
    } catch (const RtAudioError &e) {
        qInfo("Audio output: %s: %s", RtAudio::getApiDisplayName(which).c_str(), e.getMessage().c_str());
    } catch (const std::exception &e) {
        qInfo("Audio output: %s: %s", RtAudio::getApiDisplayName(which).c_str(), e.what());
    }
    Close();
    return false;
}

bool RtAudioDevice::Start()
{
    if (!audio_)
        return false;
    AlsaQuiet quiet;
    try {
        audio_->startStream();
        return true;
    } catch (const RtAudioError &e) {
        qInfo("Audio output: %s: %s", name_.c_str(), e.getMessage().c_str());
    }
    return false;
}

void RtAudioDevice::Close()
{
    if (!audio_)
        return;
    AlsaQuiet quiet;
    try {
        if (audio_->isStreamRunning())
            audio_->abortStream();
        if (audio_->isStreamOpen())
            audio_->closeStream();
    } catch (const RtAudioError &) {
        // Closing what failed: nothing left to do.
    }
    audio_.reset();
}

bool RtAudioDevice::Broken() const { return streamBroken.load(std::memory_order_relaxed); }

int RtAudioDevice::Callback(void *output, void *, unsigned frames, double, unsigned status, void *self)
{
    auto *out = static_cast<float *>(output);
    if (streamBroken.load(std::memory_order_relaxed)) {
        // The server is gone and every write fails at once: idle instead of
        // spinning until the UI thread restarts the stream.
        std::memset(out, 0, sizeof(float) * 2 * frames);
        const timespec pause{0, 5000000};
        nanosleep(&pause, nullptr);
        return 0;
    }
    auto &device = *static_cast<RtAudioDevice *>(self);
    if (device.out_->CallbackThread() == 0)
        pthread_setname_np(pthread_self(), "audio render");
    RtAudioCall call;
    call.buffer = out;
    call.frames = frames;
    call.status = status;
    call.latencyFrames = device.audio_->getStreamLatency();
    call.jack = device.jack_;
    call.rate = device.rate_;
    call.nowNs = MonotonicNs();
    Render(*device.out_, call);
    return 0;
}

void RtAudioDevice::Render(AudioOut &out, const RtAudioCall &call)
{
    // When these frames will be heard. ALSA: RtAudio measured the device's
    // delay right after the last write, just before this call, so it is
    // what lies ahead of them; none measured yet is no report. JACK: the
    // callback begins the cycle whose output goes out after the ports'
    // latency.
    const int64_t playNs = call.latencyFrames > 0 || call.jack
        ? call.nowNs + int64_t(std::max(call.latencyFrames, 0L)) * 1000000000 / call.rate
        : AudioOut::Unreported;
    out.Render(call.buffer, call.frames, playNs, (call.status & RTAUDIO_OUTPUT_UNDERFLOW) != 0);
}

} // namespace platform
