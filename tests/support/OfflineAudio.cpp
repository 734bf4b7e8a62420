/*
 * Open counts each call, then blocks for as long as Hang is in effect until Answer wakes it.
 * OfflineOutput builds an AudioOut over the device and its ManualTicks, keeping a raw pointer to
 * the device it hands over.
 */
#include "OfflineAudio.h"

bool OfflineAudioDevice::Open(platform::AudioOut &, unsigned, unsigned)
{
    ++opens;
    std::unique_lock<std::mutex> guard(lock_);
    opening = true;
    answered_.wait(guard, [this] { return !hung_; });
    opening = false;
    // Each open clears the broken state, as a fresh stream would.
    broken = false;
    return works_;
}

void OfflineAudioDevice::Hang()
{
    std::lock_guard<std::mutex> guard(lock_);
    hung_ = true;
}

void OfflineAudioDevice::Answer()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        hung_ = false;
    }
    answered_.notify_all();
}

OfflineOutput::OfflineOutput(unsigned rate, unsigned period, bool works)
{
    auto dev = std::make_unique<OfflineAudioDevice>(rate, period, works);
    // Taken before the move. The AudioOut owns the device, so this pointer holds only while out
    // lives.
    device = dev.get();
    out = std::make_unique<platform::AudioOut>(std::move(dev), ticks);
}
