#pragma once
// The output stream on the sound system this desktop has: PulseAudio (or
// PipeWire's PulseAudio service) when a server runs, else RtAudio's ALSA,
// else a JACK server that already runs.

#include "platform/audio/AudioDevice.h"
#include "platform/audio/PulseDevice.h"
#include "platform/audio/RtAudioDevice.h"

namespace platform {

class SystemAudioDevice final : public AudioDevice {
public:
    bool Open(AudioOut &out, unsigned rate, unsigned periodFrames) override;
    bool Start() override { return open_ && open_->Start(); }
    void Close() override;
    unsigned SampleRate() const override { return open_ ? open_->SampleRate() : 0; }
    unsigned PeriodFrames() const override { return open_ ? open_->PeriodFrames() : 0; }
    unsigned QueuedFrames() const override { return open_ ? open_->QueuedFrames() : 0; }
    bool Broken() const override { return open_ && open_->Broken(); }
    std::string Name() const override { return open_ ? open_->Name() : std::string(); }

private:
    PulseDevice pulse_;
    RtAudioDevice others_;
    AudioDevice *open_ = nullptr;
    bool toldNone_ = false;
};

} // namespace platform
