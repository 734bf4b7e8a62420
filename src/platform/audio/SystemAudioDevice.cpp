#include "platform/audio/SystemAudioDevice.h"

#include <QtGlobal>

namespace platform {

bool SystemAudioDevice::Open(AudioOut &out, unsigned rate, unsigned periodFrames)
{
    Close();
    if (PulseDevice::ServerReachable() && pulse_.Open(out, rate, periodFrames))
        open_ = &pulse_;
    else if (others_.Open(out, rate, periodFrames))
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

void SystemAudioDevice::Close()
{
    if (open_)
        open_->Close();
    open_ = nullptr;
}

} // namespace platform
