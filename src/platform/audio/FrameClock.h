#pragma once

#include <cstdint>

namespace platform {

// Maps the monotonic clock onto output frames from what the sound server
// reports about playback: that a frame is heard at a given instant. When the
// server asks for data, in what sizes and with what period, plays no part,
// so a change of period or a late request never moves a beat. The map is a
// straight line fitted to the last two minutes of reports: it follows a sound
// card's crystal against the system clock and lets the reports' noise
// through only as much as two minutes' average does.
class FrameClock {
public:
    enum class Update { Steady, Anchored, Reanchored };

    explicit FrameClock(double rate = 48000);
    // A new stream: no anchor, and the nominal rate.
    void Reset(double rate);
    // The server says `frame` will be heard at `playNs`. An underflow, or a
    // report far off the map, starts the map again from this report; the
    // card's rate, once learnt, is kept.
    Update Report(int64_t frame, int64_t playNs, bool underflow);
    // Forgets the anchor until the next report (the server broke off).
    void Drop() { anchored_ = false; }
    bool Anchored() const { return anchored_; }
    // The frame heard at `ns`, rounded to the nearest.
    int64_t FrameAt(int64_t ns) const;
    double TimeAt(int64_t frame) const;
    // The card's rate against the nominal one, in parts per million.
    double DriftPpm() const { return (nominalNsPerFrame_ / nsPerFrame_ - 1) * 1e6; }
    // How far the last report fell from the map, once a second of them
    // has been fitted.
    bool Settled() const { return settled_; }
    double LastOffsetNs() const { return lastOffset_; }

    // Reports are averaged over this long into one point of the fit...
    static constexpr int64_t BucketNs = 250'000'000;
    // ...and the fit keeps this many points: two minutes.
    static constexpr int Buckets = 480;
    // A report this far off the map is a break in playback, not noise.
    static constexpr int64_t JumpNs = 30'000'000;
    // Beyond what any crystal is off: a fit steeper than this is noise.
    static constexpr double MaxDrift = 500e-6;
    // Right after an anchor the server's interpolation may still settle: a
    // jump then moves the anchor without counting as a break.
    static constexpr int64_t SettleNs = 500'000'000;
    // After a break, the rate learnt before stands this long into the new fit.
    static constexpr int64_t RelearnNs = 10'000'000'000;

private:
    struct Point {
        double x = 0; // frames from the anchor, the reports' mean
        double y = 0; // ns from the anchor, the reports' mean
        double n = 0; // reports
    };
    // The point being filled: sums about its first report.
    struct Bucket {
        double x0 = 0, y0 = 0;
        double dx = 0, dy = 0;
        double n = 0;
    };
    void Anchor(int64_t frame, int64_t playNs);
    void Fit();
    double RelearnFrames() const { return double(RelearnNs) / nominalNsPerFrame_; }

    double nominalNsPerFrame_;
    double nsPerFrame_;
    bool anchored_ = false;
    bool everAnchored_ = false;
    bool everReanchored_ = false;
    int64_t anchorFrame_ = 0;
    int64_t anchorNs_ = 0;
    // The line: TimeAt(f) = anchorNs_ + lineY_ + (f - anchorFrame_ - lineX_) * nsPerFrame_.
    double lineX_ = 0;
    double lineY_ = 0;
    Point points_[Buckets];
    int pointCount_ = 0;
    int pointNext_ = 0;
    Bucket current_;
    int64_t currentStart_ = 0;
    bool settled_ = false;
    double lastOffset_ = 0;
};

} // namespace platform
