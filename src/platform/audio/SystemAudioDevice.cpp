#include "platform/audio/SystemAudioDevice.h"

#include <QtGlobal>

namespace platform {

bool SystemAudioDevice::Open(AudioOut &out, unsigned rate, unsigned periodFrames)
{
    Close();
    out_ = &out;
    rate_ = rate;
    period_ = periodFrames;
    if (PulseDevice::ServerReachable() && pulse_.Open(out, rate, periodFrames)) {
        open_ = &pulse_;
        // PipeWire's own stream reaches the local daemon only: a server
        // named in PULSE_SERVER may be another machine's.
        const bool local = qEnvironmentVariableIsEmpty("PULSE_SERVER");
        if (local && pulse_.OnPipeWire() && !pipewireFailed_ && pipewire_.Open(out, rate, periodFrames)) {
            pulse_.Close();
            open_ = &pipewire_;
        }
    } else if (others_.Open(out, rate, periodFrames))
        open_ = &others_;
    if (open_) {
        toldNone_ = false;
        return true;
    }
    // Said once while it lasts: the keeper asks again every few seconds.
    if (!toldNone_)
        qInfo("Audio output: no sound system could be opened");
    toldNone_ = true;
    return false;
}

bool SystemAudioDevice::Start()
{
    if (!open_)
        return false;
    if (open_->Start()) {
        pipewirePlayed_ = pipewirePlayed_ || open_ == &pipewire_;
        return true;
    }
    // Once PipeWire's own stream has played, a failure is passing (a
    // suspended sink): the keeper tries PipeWire again.
    if (open_ != &pipewire_ || pipewirePlayed_)
        return false;
    pipewire_.Close();
    pipewireFailed_ = true;
    qInfo("Audio output: PipeWire's own stream did not play; using its PulseAudio service");
    open_ = nullptr;
    if (!pulse_.Open(*out_, rate_, period_))
        return false;
    open_ = &pulse_;
    return pulse_.Start();
}

void SystemAudioDevice::Close()
{
    if (open_)
        open_->Close();
    open_ = nullptr;
}

} // namespace platform
