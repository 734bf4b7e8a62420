#pragma once
// When the frames of a stream that a graph runs in cycles are heard, from
// the graph's clock at each cycle (PipeWire's stream time): its time and
// position at the cycle's start, and the delay from there to the device.
// A stream's frames go to the device one after another, so a frame is heard
// a fixed number of ticks after the position of its cycle, and after what
// the stream itself still holds; that delay is taken once. A step in the
// graph's time at a change of the cycle's size (a null sink's timer still
// set for the old size makes one) leaves the frames flowing as they were,
// and is kept out. Only a break in the flow, where the position runs on
// without the stream's frames (or jumps, on a move to another device),
// takes the delay afresh, and is told as an underflow.
// Called on the audio thread: nothing here allocates or waits.

#include <cstdint>

namespace platform {

class GraphTime {
public:
    struct Cycle {
        int64_t nowNs = 0;       // the graph's time at the cycle's start
        uint64_t ticks = 0;      // its position then
        double tickNs = 0;       // a tick's nominal length
        double delayTicks = 0;   // from the graph to the device
        double heldFrames = 0;   // what the stream still holds, queued or in its resampler
        unsigned frames = 0;     // the stream's frames written this cycle
    };
    struct Heard {
        int64_t playNs;          // when the cycle's first frame is heard
        bool underflow;          // a break in the flow since the last cycle
    };
    // More than this between the position and the frames written is a break.
    static constexpr double BreakTicks = 2.0;

    // For a new stream of `rate` frames a second: nothing written yet.
    explicit GraphTime(unsigned rate) : rate_(rate) {}
    // The cycle's report; its frames then count as written.
    Heard Next(const Cycle &cycle);
    // A cycle written with no report.
    void Skip(unsigned frames) { written_ += frames; }

private:
    // A new quantum; a resampler's cycles differ by a frame at most.
    bool Resized(unsigned frames) const { return frames > lastFrames_ + 1 || frames + 1 < lastFrames_; }

    unsigned rate_;
    int64_t written_ = 0;
    bool flowing_ = false;
    double offset_ = 0;      // the position less the frames written, in ticks
    double delayTicks_ = 0;
    unsigned lastFrames_ = 0;
    bool resized_ = false;   // the last cycle's size differed from the one before
    double lastPlayNs_ = 0;
    int64_t lastNowNs_ = 0;
    uint64_t lastTicks_ = 0;
    double measuredTickNs_ = 0; // a tick on the graph's clock, over the last steady cycle
    double stepNs_ = 0;      // the graph's steps at changes of size, kept out
};

} // namespace platform
