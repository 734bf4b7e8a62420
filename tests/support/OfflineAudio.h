#pragma once
// Audio output stand-ins for tests: a device that opens without a sound
// system and never calls back (the test calls AudioOut::Render with its own
// clock), and a tick source the test moves by hand.

#include "platform/audio/AudioOut.h"
#include "platform/time/Ticks.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class OfflineAudioDevice final : public platform::AudioDevice {
public:
    OfflineAudioDevice(unsigned rate = 48000, unsigned period = 256, bool works = true)
        : rate_(rate), period_(period), works_(works) {}
    bool Open(platform::AudioOut &, unsigned, unsigned) override;
    bool Start() override { return works_; }
    void Close() override { ++closes; }
    // Where `parks` is set, as a stream kept at its server; else closed.
    bool Park() override
    {
        if (!parks) {
            Close();
            return false;
        }
        ++parked;
        return true;
    }
    bool Resume() override
    {
        if (broken) {
            Close();
            return false;
        }
        ++resumes;
        return works_;
    }
    unsigned SampleRate() const override { return rate_; }
    // The rate the next stream opens at, as a server that changed its own.
    void SetRate(unsigned rate) { rate_ = rate; }
    unsigned PeriodFrames() const override { return period_; }
    std::string Name() const override { return "offline"; }
    // The stream stopped by itself, as when the sound server goes away;
    // the next Open starts a sound one.
    bool Broken() const override { return broken; }

    // Makes Open wait, as for a sound server that does not answer, until
    // Answer(); `opening` tells when a call is waiting.
    void Hang();
    void Answer();

    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<bool> parks{false};
    std::atomic<int> parked{0};
    std::atomic<int> resumes{0};
    std::atomic<bool> opening{false};
    std::atomic<bool> broken{false};

private:
    std::atomic<unsigned> rate_;
    unsigned period_;
    bool works_;
    std::mutex lock_;
    std::condition_variable answered_;
    bool hung_ = false;
};

class ManualTicks final : public platform::TickSource {
public:
    uint32_t GetTickCount() override { return uint32_t(ns / 1000000); }
    void Sleep(int ms) override { ns += int64_t(ms) * 1000000; }
    void SleepUntilNs(int64_t until) override
    {
        if (until > ns)
            ns = until;
    }
    void InterruptWait() override {}
    int64_t NowNs() override { return ns; }
    std::atomic<int64_t> ns{1000000000};
};

// An output on an offline device, with the device kept at hand.
struct OfflineOutput {
    explicit OfflineOutput(unsigned rate = 48000, unsigned period = 256, bool works = true);
    OfflineAudioDevice *device;
    ManualTicks ticks;
    std::unique_ptr<platform::AudioOut> out;
};
