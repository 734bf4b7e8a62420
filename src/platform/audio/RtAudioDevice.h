#pragma once
// The output stream through RtAudio where no PulseAudio server runs: ALSA,
// and JACK only when a JACK server already runs, since its client library
// would otherwise start one.

#include "platform/audio/AudioDevice.h"

#include <memory>
#include <string>

class RtAudio;

namespace platform {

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
