#include "OfflineAudio.h"

OfflineOutput::OfflineOutput(unsigned rate, unsigned period, bool works)
{
    auto dev = std::make_unique<OfflineAudioDevice>(rate, period, works);
    device = dev.get();
    out = std::make_unique<platform::AudioOut>(std::move(dev), ticks);
}
