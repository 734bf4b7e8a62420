#pragma once

#include <cstdint>

namespace platform {

// Maps the monotonic clock onto output frames. The map is stiff: anchored to
// the earliest callbacks after the stream starts, then corrected only for the
// slow drift of the sound card's crystal against the system clock, since
// following each callback's jitter would let it through to the beat.
class FrameClock {
public:
    enum class Update { Steady, Anchored, Reanchored };

    explicit FrameClock(double rate = 48000);
    void Reset(double rate);
    // At the start of each callback: the index of its first frame and the
    // time it began. An underflow, or a lasting jump in the callbacks'
    // timing, re-anchors the map.
    Update Callback(int64_t frame, int64_t nowNs, bool underflow);
    // The frame produced at `ns`, rounded to the nearest.
    int64_t FrameAt(int64_t ns) const;
    double TimeAt(int64_t frame) const;
    // The drift correction in force, in parts per million.
    double DriftPpm() const { return (nsPerFrame_ / nominalNsPerFrame_ - 1) * 1e6; }
    // How late the last callback came against the map, once it had settled.
    bool Settled() const { return settled_; }
    double LastOffsetNs() const { return lastOffset_; }

    static constexpr int64_t SettleNs = 300'000'000;    // follow the earliest callbacks this long
    static constexpr int64_t WindowNs = 2'000'000'000;   // one drift measurement
    static constexpr int64_t JumpNs = 30'000'000;        // larger offsets are a break, not drift...
    static constexpr int64_t JumpWindowNs = 250'000'000; // ...when they last this long

private:
    void Anchor(int64_t frame, int64_t nowNs);
    void SetRate(int64_t frame, double nsPerFrame);

    double nominalNsPerFrame_;
    double nsPerFrame_;
    bool anchored_ = false;
    int64_t baseFrame_ = 0;
    double baseNs_ = 0;
    int64_t settleUntil_ = 0;
    int64_t windowStart_ = 0;
    double windowMin_ = 0;
    bool windowEmpty_ = true;
    int64_t jumpStart_ = 0;
    double jumpMin_ = 0;
    bool jumpEmpty_ = true;
    double freq_ = 0; // integral part of the correction, relative
    bool settled_ = false;
    double lastOffset_ = 0;
};

} // namespace platform
