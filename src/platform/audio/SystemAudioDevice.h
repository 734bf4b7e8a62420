#pragma once
// The output stream on the sound system this desktop has: PipeWire itself
// where its PulseAudio service answers, PulseAudio when a server runs, else
// RtAudio's ALSA, else a JACK server that already runs.

#include "platform/audio/AudioDevice.h"
#include "platform/audio/PipeWireDevice.h"
#include "platform/audio/PulseDevice.h"
#include "platform/audio/RtAudioDevice.h"

namespace platform {

class SystemAudioDevice final : public AudioDevice {
public:
    bool Open(AudioOut &out, unsigned rate, unsigned periodFrames) override;
    // Falls back to PipeWire's PulseAudio service when PipeWire's own
    // stream never played, and keeps to it from then on.
    bool Start() override;
    void Close() override;
    unsigned SampleRate() const override { return open_ ? open_->SampleRate() : 0; }
    unsigned PeriodFrames() const override { return open_ ? open_->PeriodFrames() : 0; }
    unsigned QueuedFrames() const override { return open_ ? open_->QueuedFrames() : 0; }
    bool Broken() const override { return open_ && open_->Broken(); }
    std::string Name() const override { return open_ ? open_->Name() : std::string(); }

private:
    PulseDevice pulse_;
    PipeWireDevice pipewire_;
    RtAudioDevice others_;
    AudioDevice *open_ = nullptr;
    bool pipewireFailed_ = false;
    bool pipewirePlayed_ = false;
    AudioOut *out_ = nullptr;
    unsigned rate_ = 0, period_ = 0;
    bool toldNone_ = false;
};

} // namespace platform
