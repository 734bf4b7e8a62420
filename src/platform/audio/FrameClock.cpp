#include "platform/audio/FrameClock.h"

#include <algorithm>
#include <cmath>

namespace platform {

FrameClock::FrameClock(double rate) { Reset(rate); }

void FrameClock::Reset(double rate)
{
    nominalNsPerFrame_ = 1e9 / rate;
    nsPerFrame_ = nominalNsPerFrame_;
    anchored_ = false;
    everAnchored_ = false;
    everReanchored_ = false;
    settled_ = false;
}

void FrameClock::Anchor(int64_t frame, int64_t playNs)
{
    anchorFrame_ = frame;
    anchorNs_ = playNs;
    lineX_ = 0;
    lineY_ = 0;
    pointCount_ = 0;
    pointNext_ = 0;
    current_ = Bucket();
    currentStart_ = playNs;
    anchored_ = true;
    everAnchored_ = true;
    settled_ = false;
}

double FrameClock::TimeAt(int64_t frame) const
{
    return double(anchorNs_) + lineY_ + (double(frame - anchorFrame_) - lineX_) * nsPerFrame_;
}

int64_t FrameClock::FrameAt(int64_t ns) const
{
    return anchorFrame_ + std::llround(lineX_ + (double(ns - anchorNs_) - lineY_) / nsPerFrame_);
}

void FrameClock::Fit()
{
    // Weighted least squares over the points and the one being filled,
    // taken about the newest point, which keeps the sums small.
    const Point now{current_.x0 + current_.dx / current_.n, current_.y0 + current_.dy / current_.n, current_.n};
    double n = now.n, sx = 0, sy = 0;
    for (int i = 0; i < pointCount_; ++i) {
        n += points_[i].n;
        sx += points_[i].n * (points_[i].x - now.x);
        sy += points_[i].n * (points_[i].y - now.y);
    }
    const double mx = sx / n, my = sy / n;
    double sxx = now.n * mx * mx, sxy = now.n * mx * my;
    for (int i = 0; i < pointCount_; ++i) {
        const double dx = points_[i].x - now.x - mx, dy = points_[i].y - now.y - my;
        sxx += points_[i].n * dx * dx;
        sxy += points_[i].n * dx * dy;
    }
    lineX_ = now.x + mx;
    lineY_ = now.y + my;
    // One point gives a place, not a rate: the rate stays as it was. After
    // a break the rate learnt before stands until the new reports span long
    // enough to say better: a few noisy seconds would say anything.
    const bool relearning = everReanchored_ && current_.x0 + current_.dx / current_.n < RelearnFrames();
    if (pointCount_ > 0 && sxx > 0 && !relearning) {
        const double slope = sxy / sxx;
        nsPerFrame_ = std::clamp(slope, nominalNsPerFrame_ * (1 - MaxDrift), nominalNsPerFrame_ * (1 + MaxDrift));
    }
}

FrameClock::Update FrameClock::Report(int64_t frame, int64_t playNs, bool underflow)
{
    Update update = Update::Steady;
    if (!anchored_ || underflow) {
        update = everAnchored_ ? Update::Reanchored : Update::Anchored;
        everReanchored_ = everReanchored_ || everAnchored_;
        Anchor(frame, playNs);
    } else {
        lastOffset_ = double(playNs) - TimeAt(frame);
        if (std::fabs(lastOffset_) > double(JumpNs)) {
            const bool settling = playNs - anchorNs_ < SettleNs;
            update = settling ? Update::Anchored : Update::Reanchored;
            everReanchored_ = everReanchored_ || !settling;
            Anchor(frame, playNs);
        }
    }
    const double x = double(frame - anchorFrame_), y = double(playNs - anchorNs_);
    if (current_.n > 0 && playNs - currentStart_ >= BucketNs) {
        points_[pointNext_] = {current_.x0 + current_.dx / current_.n, current_.y0 + current_.dy / current_.n, current_.n};
        pointNext_ = (pointNext_ + 1) % Buckets;
        pointCount_ = std::min(pointCount_ + 1, int(Buckets));
        current_ = Bucket();
    }
    if (current_.n == 0) {
        current_.x0 = x;
        current_.y0 = y;
        currentStart_ = playNs;
    }
    current_.dx += x - current_.x0;
    current_.dy += y - current_.y0;
    current_.n += 1;
    Fit();
    settled_ = pointCount_ >= 4;
    return update;
}

} // namespace platform
