#pragma once
// Audio output stand-ins for tests: a device that opens without a sound
// system and never calls back (the test calls AudioOut::Render with its own
// clock), and a tick source the test moves by hand.

#include "platform/AudioOut.h"
#include "platform/Ticks.h"

#include <memory>
#include <string>

class OfflineAudioDevice final : public platform::AudioDevice {
public:
    OfflineAudioDevice(unsigned rate = 48000, unsigned period = 256, bool works = true)
        : rate_(rate), period_(period), works_(works) {}
    bool Open(platform::AudioOut &, unsigned, unsigned) override { ++opens; return works_; }
    bool Start() override { return works_; }
    void Close() override { ++closes; }
    unsigned SampleRate() const override { return rate_; }
    unsigned PeriodFrames() const override { return period_; }
    std::string Name() const override { return "offline"; }

    int opens = 0;
    int closes = 0;

private:
    unsigned rate_;
    unsigned period_;
    bool works_;
};

class ManualTicks final : public platform::TickSource {
public:
    uint32_t GetTickCount() override { return uint32_t(ns / 1000000); }
    void Sleep(int ms) override { ns += int64_t(ms) * 1000000; }
    int64_t NowNs() override { return ns; }
    int64_t ns = 1000000000;
};

// An output on an offline device, with the device kept at hand.
struct OfflineOutput {
    explicit OfflineOutput(unsigned rate = 48000, unsigned period = 256, bool works = true);
    OfflineAudioDevice *device;
    ManualTicks ticks;
    std::unique_ptr<platform::AudioOut> out;
};
