#include "platform/audio/GraphTime.h"

#include <cmath>

namespace platform {

GraphTime::Heard GraphTime::Next(const Cycle &cycle)
{
    // The stream's frames against the graph's ticks at the nominal rates,
    // as its resampler converts them.
    const double ticksPerFrame = 1e9 / rate_ / cycle.tickNs;
    const double offset = double(cycle.ticks) - double(written_) * ticksPerFrame;
    bool underflow = false;
    if (!flowing_ || std::fabs(offset - offset_) > BreakTicks) {
        underflow = flowing_;
        flowing_ = true;
        offset_ = offset;
        delayTicks_ = cycle.delayTicks;
        measuredTickNs_ = cycle.tickNs;
    } else if (!resized_ && !Resized(cycle.frames) && cycle.ticks > lastTicks_) {
        // A steady cycle: how long a tick lasts on the graph's clock (a
        // card's crystal against the system's).
        measuredTickNs_ = double(cycle.nowNs - lastNowNs_) / double(cycle.ticks - lastTicks_);
    }
    const double raw = double(cycle.nowNs) + delayTicks_ * cycle.tickNs + cycle.heldFrames * 1e9 / rate_;
    if (underflow || lastFrames_ == 0)
        stepNs_ = 0;
    else if (Resized(cycle.frames) || resized_)
        // Around a change of size: the frames follow the last cycle's.
        stepNs_ = lastPlayNs_ + double(lastFrames_) * ticksPerFrame * measuredTickNs_ - raw;
    const double heard = raw + stepNs_;
    resized_ = lastFrames_ != 0 && Resized(cycle.frames);
    lastFrames_ = cycle.frames;
    lastPlayNs_ = heard;
    lastNowNs_ = cycle.nowNs;
    lastTicks_ = cycle.ticks;
    written_ += cycle.frames;
    return Heard{int64_t(std::llround(heard)), underflow};
}

} // namespace platform
