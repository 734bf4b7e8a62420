#pragma once
// The output stream through RtAudio where no PulseAudio server runs: ALSA,
// and JACK only when a JACK server already runs, since its client library
// would otherwise start one.

#include "platform/audio/AudioDevice.h"

#include <memory>
#include <string>

class RtAudio;

namespace platform {

// One callback as RtAudio makes it, and what it says of the stream.
struct RtAudioCall {
    float *buffer = nullptr;  // interleaved stereo, `frames` long
    unsigned frames = 0;
    unsigned status = 0;      // RtAudio's status flags
    long latencyFrames = 0;   // the stream's latency as RtAudio measured it
    bool jack = false;        // on JACK, else ALSA
    unsigned rate = 0;
    int64_t nowNs = 0;        // the callback's start, on the monotonic clock
};

class RtAudioDevice final : public AudioDevice {
public:
    RtAudioDevice();
    ~RtAudioDevice() override;
    bool Open(AudioOut &out, unsigned rate, unsigned periodFrames) override;
    bool Start() override;
    void Close() override;
    unsigned SampleRate() const override { return rate_; }
    unsigned PeriodFrames() const override { return period_; }
    unsigned QueuedFrames() const override { return queued_; }
    bool Broken() const override;
    std::string Name() const override { return name_; }

    // Whether a JACK server runs now, found without starting one.
    static bool JackServerRunning();
    // The callback's work: when its frames are heard, and the frames.
    static void Render(AudioOut &out, const RtAudioCall &call);

private:
    static int Callback(void *output, void *input, unsigned frames, double streamTime,
                        unsigned status, void *self);
    bool TryOpen(int api, unsigned rate, unsigned periodFrames);

    std::unique_ptr<RtAudio> audio_;
    AudioOut *out_ = nullptr;
    unsigned rate_ = 0;
    unsigned period_ = 0;
    unsigned queued_ = 0;
    bool jack_ = false;
    std::string name_;
};

} // namespace platform
