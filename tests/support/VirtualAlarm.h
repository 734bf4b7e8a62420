#pragma once
// An alarm the test rings by hand, on the tick source's time: it rings only
// once that time has reached the instant it was armed for.

#include "platform/time/Alarm.h"

#include <cstdint>
#include <functional>

class VirtualAlarm final : public platform::Alarm {
public:
    explicit VirtualAlarm(platform::TickSource &ticks) : ticks_(ticks) {}
    void Arm(int64_t atNs, std::function<void(int64_t nowNs)> due) override
    {
        armedAt_ = atNs;
        due_ = std::move(due);
    }
    void Disarm() override
    {
        armedAt_ = -1;
        due_ = nullptr;
    }
    // The instant it is armed for; -1 when it is not.
    int64_t ArmedAt() const { return armedAt_; }
    // As the timer would when it fires: true when it was due and rang.
    bool Ring()
    {
        const int64_t now = ticks_.NowNs();
        if (armedAt_ < 0 || now < armedAt_)
            return false;
        auto due = std::move(due_);
        Disarm();
        due(now);
        return true;
    }

private:
    platform::TickSource &ticks_;
    int64_t armedAt_ = -1;
    std::function<void(int64_t)> due_;
};
