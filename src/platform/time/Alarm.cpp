#include "platform/time/Alarm.h"

namespace platform {

PreciseAlarm::PreciseAlarm(TickSource &ticks) : ticks_(ticks)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Ring(); });
}

void PreciseAlarm::Arm(int64_t atNs, std::function<void(int64_t nowNs)> due)
{
    atNs_ = atNs;
    due_ = std::move(due);
    Wait();
}

void PreciseAlarm::Disarm()
{
    timer_.stop();
    due_ = nullptr;
}

void PreciseAlarm::Wait()
{
    const int64_t left = atNs_ - ticks_.NowNs();
    // Whole milliseconds, rounded up: a timer never comes before its time.
    timer_.start(left > 0 ? int((left + 999999) / 1000000) : 0);
}

void PreciseAlarm::Ring()
{
    const int64_t now = ticks_.NowNs();
    if (now < atNs_) {
        Wait();
        return;
    }
    // Taken out first: `due` may arm again.
    std::function<void(int64_t)> due = std::move(due_);
    due_ = nullptr;
    if (due)
        due(now);
}

} // namespace platform
