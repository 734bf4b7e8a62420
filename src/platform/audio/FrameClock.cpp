#include "platform/audio/FrameClock.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
// The drift loop pulls the phase back over this long, critically damped.
constexpr double PhaseNs = 30e9;
// Offsets within this much are the callbacks' noise, or the settling's
// estimate a little off: correcting them would change the beat's spacing
// for nothing (and a loop that does lets the noise through as a rate error
// of tens of ppm). Only what lies beyond counts; the latency leaves room.
constexpr double DeadbandNs = 4e6;
constexpr double MaxCorrection = 1e-3;
} // namespace

FrameClock::FrameClock(double rate) { Reset(rate); }

void FrameClock::Reset(double rate)
{
    nominalNsPerFrame_ = 1e9 / rate;
    nsPerFrame_ = nominalNsPerFrame_;
    anchored_ = false;
    freq_ = 0;
    windowEmpty_ = true;
}

void FrameClock::Anchor(int64_t frame, int64_t nowNs)
{
    baseFrame_ = frame;
    baseNs_ = double(nowNs);
    settleUntil_ = nowNs + SettleNs;
    windowEmpty_ = true;
    jumpEmpty_ = true;
    anchored_ = true;
    settled_ = false;
}

void FrameClock::SetRate(int64_t frame, double nsPerFrame)
{
    baseNs_ = TimeAt(frame);
    baseFrame_ = frame;
    nsPerFrame_ = nsPerFrame;
}

double FrameClock::TimeAt(int64_t frame) const
{
    return baseNs_ + double(frame - baseFrame_) * nsPerFrame_;
}

int64_t FrameClock::FrameAt(int64_t ns) const
{
    return baseFrame_ + std::llround((double(ns) - baseNs_) / nsPerFrame_);
}

FrameClock::Update FrameClock::Callback(int64_t frame, int64_t nowNs, bool underflow)
{
    if (!anchored_) {
        Anchor(frame, nowNs);
        return Update::Anchored;
    }
    if (underflow) {
        Anchor(frame, nowNs);
        return Update::Reanchored;
    }
    // How late this callback comes against the map. Callbacks are only ever
    // late (a thread wakes late, a server asks in bursts), so the map follows
    // the earliest of them.
    const double offset = double(nowNs) - TimeAt(frame);
    lastOffset_ = offset;
    settled_ = nowNs >= settleUntil_;
    if (!settled_) {
        // A new stream first fills the server's buffer in a burst.
        if (offset < 0)
            baseNs_ += offset;
        return Update::Steady;
    }
    // The stream stalled or skipped without saying so when every callback
    // for a while comes far off the map: start over from the earliest.
    if (jumpEmpty_) {
        jumpStart_ = nowNs;
        jumpMin_ = offset;
        jumpEmpty_ = false;
    } else {
        jumpMin_ = std::min(jumpMin_, offset);
    }
    if (nowNs - jumpStart_ >= JumpWindowNs) {
        jumpEmpty_ = true;
        if (std::fabs(jumpMin_) > JumpNs) {
            baseNs_ += jumpMin_;
            settleUntil_ = nowNs + SettleNs;
            settled_ = false;
            windowEmpty_ = true;
            return Update::Reanchored;
        }
    }
    if (windowEmpty_) {
        windowStart_ = nowNs;
        windowMin_ = offset;
        windowEmpty_ = false;
    } else {
        windowMin_ = std::min(windowMin_, offset);
    }
    if (nowNs - windowStart_ < WindowNs)
        return Update::Steady;
    windowEmpty_ = true;
    const double e = windowMin_ > DeadbandNs ? windowMin_ - DeadbandNs
                     : windowMin_ < -DeadbandNs ? windowMin_ + DeadbandNs
                                                : 0.0;
    const double a = double(WindowNs) / PhaseNs;
    const double relative = e / double(WindowNs);
    freq_ = std::clamp(freq_ + a * a / 4 * relative, -MaxCorrection, MaxCorrection);
    const double correction = std::clamp(freq_ + a * relative, -MaxCorrection, MaxCorrection);
    SetRate(frame, nominalNsPerFrame_ * (1 + correction));
    return Update::Steady;
}

} // namespace platform
