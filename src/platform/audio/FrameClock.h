#pragma once

#include <cstdint>

namespace platform {

// Maps the monotonic clock onto output frames from what the sound server
// reports about playback: that a frame is heard at a given instant. When the
// server asks for data, in what sizes and with what period, plays no part,
// so a change of period or a late request never moves a beat. A straight
// line is fitted to the last two minutes of reports; the map follows it
// stiffly: its rate only where the reports show a crystal off beyond their
// own scatter, its place only where the fit has moved beyond what the
// scatter explains, and then slowly. A report far off the rest is left out,
// and taken for a break only when the next one agrees, and never where the
// reports are coarse and no underflow came with it: servers that report
// seldom and coarsely (PipeWire's PulseAudio service says a frame plays up
// to a quantum sooner than it does, and steps its reports while the sink
// plays on evenly) or now and then wrongly (a pipe sink) move no beat.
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
    // Whether a report since the anchor agreed with it: a stream's first
    // may say the latency its sink idled at.
    bool Confirmed() const { return anchored_ && confirmed_; }
    // The frame heard at `ns`, rounded to the nearest.
    int64_t FrameAt(int64_t ns) const;
    double TimeAt(int64_t frame) const;
    // The card's rate against the nominal one, in parts per million.
    double DriftPpm() const { return (nominalNsPerFrame_ / nsPerFrame_ - 1) * 1e6; }
    // Reports left out as far off the rest, since the stream started.
    uint64_t OutliersLeftOut() const { return outliers_; }
    // How far the last report fell from the map, once a second of them
    // has been fitted.
    bool Settled() const { return settled_; }
    double LastOffsetNs() const { return lastOffset_; }

    // Reports are averaged over this long into one point of the fit...
    static constexpr int64_t BucketNs = 100'000'000;
    // ...and the fit keeps this many points: two minutes.
    static constexpr int Buckets = 1200;
    // A report this far off the map, and the next one with it, is a break
    // in playback, not noise; farther still where the reports scatter more.
    static constexpr int64_t JumpNs = 30'000'000;
    // Farther than this no server's noise goes: a break at once.
    static constexpr int64_t BreakNs = 250'000'000;
    // Beyond this many times the reports' usual distance from the map, or
    // this far, a report is left out of the fit...
    static constexpr double OutlierScatters = 4;
    static constexpr int64_t OutlierFloorNs = 500'000;
    // ...unless this many in a row fall on the same side: then the server
    // really plays elsewhere, and the fit takes them.
    static constexpr int OutliersBelieved = 3;
    // Reports after an anchor before their scatter is known.
    static constexpr int ScatterKnown = 8;
    // The map moves toward the fit at most this fast (parts per million of
    // the time between reports), where the fit's place is sure to within
    // this; slower by the square of how much less sure: a beat's spacing
    // changes by a few microseconds, never by a step.
    static constexpr double MaxSlewPpm = 200;
    static constexpr int64_t FineScatterNs = 100'000;
    // Reports scattering more than this are coarse: a rate is learnt from
    // them only over this long.
    static constexpr int64_t CoarseNs = 2'000'000;
    static constexpr int64_t CoarseSpanNs = 100'000'000'000;
    // Nor for less than this: a tenth of a frame.
    static constexpr int64_t DeadbandNs = 2'000;
    // Beyond what any crystal is off: a fit steeper than this is noise.
    static constexpr double MaxDrift = 500e-6;
    // Right after an anchor a sink may still report the latency it idled
    // at: a jump then moves the anchor without counting as a break, and no
    // report is yet far off the rest.
    static constexpr int64_t SettleNs = 500'000'000;
    // A young stream's first report may be off by a cycle (PipeWire takes
    // a stream's first buffer a cycle before the graph plays it). While
    // settling, where this many reports in a row, starting with the first
    // or second after the anchor, fall this far off the map on one side and
    // agree with each other to within this, the anchor moves to them at
    // once, not at the slow pace that keeps a settled map stiff.
    static constexpr int YoungAgreeing = 2;
    static constexpr int YoungFirst = 2;
    static constexpr int64_t YoungOffNs = 250'000;
    static constexpr int64_t YoungAgreeNs = 50'000;
    // A coarse server's first reports after the anchor scatter by
    // milliseconds (PipeWire's PulseAudio service: a quantum), and its very
    // first one sits farther off still: while settling, the map takes the
    // median of the reports after the first, once at least this many are in
    // and they disagree (those that agree the young run above judges).
    static constexpr int YoungCoarseFrom = 3;
    static constexpr int YoungCoarseMost = 16;
    // Reports scattering beyond this are coarse: a jump in them that no
    // underflow came with is the server's bookkeeping, not playback moving
    // (PipeWire's PulseAudio service steps its reports by tens of
    // milliseconds while the sink plays on evenly).
    static constexpr int64_t CoarseJumpScatterNs = 500'000;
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
    // Adds the report to the fit; `x`, `y` from the anchor.
    void Add(int64_t playNs, double x, double y);
    void Fit();
    // Whether the young stream's reports say its anchor was off.
    bool YoungRun(bool settling);
    // Whether a coarse young stream's reports put the map elsewhere than
    // its anchor; `fromAnchor` is the report against the anchor's line.
    bool YoungMedian(double fromAnchor);
    // Moves the map toward the fit, at the report's frame `x`.
    void Follow(double x, int64_t playNs);
    double MapAt(double x) const { return mapY_ + (x - mapX_) * nsPerFrame_; }
    double RelearnFrames() const { return double(RelearnNs) / nominalNsPerFrame_; }

    double nominalNsPerFrame_;
    double nsPerFrame_;
    bool anchored_ = false;
    bool everAnchored_ = false;
    bool everReanchored_ = false;
    bool confirmed_ = false;
    int64_t anchorFrame_ = 0;
    int64_t anchorNs_ = 0;
    // The fit: through (lineX_, lineY_) from the anchor, at fitNsPerFrame_;
    // the map: TimeAt(f) = anchorNs_ + mapY_ + (f - anchorFrame_ - mapX_) * nsPerFrame_.
    double lineX_ = 0;
    double lineY_ = 0;
    double fitNsPerFrame_ = 0;
    double rawNsPerFrame_ = 0; // the fit's own rate, before it is judged
    double mapX_ = 0;
    double mapY_ = 0;
    int64_t lastReportNs_ = 0;
    double fitReports_ = 0;
    // The reports' usual distance from the map, and how many it is made of.
    double scatter_ = 0;
    double scatterCount_ = 0;
    // Reports far off in a row, and the side they fell on.
    int outliersInRow_ = 0;
    int outlierSide_ = 0;
    uint64_t outliers_ = 0;
    // A report far enough off to be a break, waiting for the next to agree.
    bool suspect_ = false;
    double suspectOffset_ = 0;
    // Reports since the anchor, and the run of them agreeing off the map;
    // a move of the anchor allowed once after a stream starts or breaks.
    int sinceAnchor_ = 0;
    int youngRun_ = 0;
    double youngLow_ = 0, youngHigh_ = 0;
    bool youngAllowed_ = true;
    // The young stream's reports after the first, against the anchor's line.
    double youngCoarse_[YoungCoarseMost] = {};
    int youngCoarseCount_ = 0;
    Point points_[Buckets];
    int pointCount_ = 0;
    int pointNext_ = 0;
    Bucket current_;
    int64_t currentStart_ = 0;
    bool settled_ = false;
    double lastOffset_ = 0;
};

} // namespace platform
