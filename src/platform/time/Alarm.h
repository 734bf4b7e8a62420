#pragma once
// A one-shot wake-up on the UI thread at an instant of the tick source's
// NowNs: what sends a sound to a device that plays it as soon as it gets it,
// at the sound's own instant. Injectable, so tests ring it on virtual time.

#include "platform/time/Ticks.h"

#include <QTimer>

#include <cstdint>
#include <functional>

namespace platform {

class Alarm {
public:
    virtual ~Alarm() = default;
    // UI thread: calls `due` once, on this thread, when NowNs has reached
    // `atNs`, with the NowNs it then read. Arming again replaces it.
    virtual void Arm(int64_t atNs, std::function<void(int64_t nowNs)> due) = 0;
    virtual void Disarm() = 0;
};

// A precise Qt timer, checked against the tick source: a timer that comes
// before the instant waits again for the rest.
class PreciseAlarm final : public Alarm {
public:
    explicit PreciseAlarm(TickSource &ticks);
    void Arm(int64_t atNs, std::function<void(int64_t nowNs)> due) override;
    void Disarm() override;

private:
    void Wait();
    void Ring();

    TickSource &ticks_;
    QTimer timer_;
    int64_t atNs_ = 0;
    std::function<void(int64_t)> due_;
};

} // namespace platform
