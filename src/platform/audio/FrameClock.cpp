#include "platform/audio/FrameClock.h"

#include <algorithm>
#include <cmath>

namespace platform {

FrameClock::FrameClock(double rate) { Reset(rate); }

void FrameClock::Reset(double rate)
{
    nominalNsPerFrame_ = 1e9 / rate;
    nsPerFrame_ = nominalNsPerFrame_;
    fitNsPerFrame_ = nominalNsPerFrame_;
    rawNsPerFrame_ = nominalNsPerFrame_;
    anchored_ = false;
    everAnchored_ = false;
    everReanchored_ = false;
    youngAllowed_ = true;
    settled_ = false;
    confirmed_ = false;
    outliers_ = 0;
}

void FrameClock::Anchor(int64_t frame, int64_t playNs)
{
    anchorFrame_ = frame;
    anchorNs_ = playNs;
    lineX_ = 0;
    lineY_ = 0;
    rawNsPerFrame_ = nsPerFrame_;
    mapX_ = 0;
    mapY_ = 0;
    fitReports_ = 0;
    pointCount_ = 0;
    pointNext_ = 0;
    current_ = Bucket();
    currentStart_ = playNs;
    lastReportNs_ = playNs;
    scatter_ = 0;
    scatterCount_ = 0;
    outliersInRow_ = 0;
    suspect_ = false;
    sinceAnchor_ = 0;
    youngRun_ = 0;
    youngCoarseCount_ = 0;
    anchored_ = true;
    everAnchored_ = true;
    settled_ = false;
}

double FrameClock::TimeAt(int64_t frame) const
{
    return double(anchorNs_) + MapAt(double(frame - anchorFrame_));
}

int64_t FrameClock::FrameAt(int64_t ns) const
{
    return anchorFrame_ + std::llround(mapX_ + (double(ns - anchorNs_) - mapY_) / nsPerFrame_);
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
    fitReports_ = n;
    // One point gives a place, not a rate: the rate stays as it was. After
    // a break the rate learnt before stands until the new reports span long
    // enough to say better: a few noisy seconds would say anything.
    const bool relearning = everReanchored_ && current_.x0 + current_.dx / current_.n < RelearnFrames();
    if (pointCount_ < 2 || sxx <= 0)
        return;
    const double slope = sxy / sxx;
    rawNsPerFrame_ = slope;
    // Three points at least: through two and the one being filled any line
    // may pass by chance. Coarse reports only over a long span: a sink that
    // skips a quantum now and then in one direction looks like a fast card
    // to a fit over a few seconds.
    const double oldest = points_[pointCount_ < Buckets ? 0 : pointNext_].x;
    const double span = (now.x - oldest) * nominalNsPerFrame_;
    if (relearning || pointCount_ < 3 || (scatter_ > double(CoarseNs) && span < double(CoarseSpanNs)))
        return;
    // The fit's rate against the scatter of the points about it: a rate off
    // the nominal by less than a few of its errors is the reports' noise, and
    // a map at a noisy rate moves every beat of a run alike.
    double spread = 0;
    const auto residual = [&](const Point &p) {
        const double r = (p.y - lineY_) - (p.x - lineX_) * slope;
        spread += p.n * r * r;
    };
    for (int i = 0; i < pointCount_; ++i)
        residual(points_[i]);
    residual(now);
    // Few points say little of their own scatter: Student's t at 99.9 %
    // for so few, so that a chance line through three noisy points is no rate.
    static constexpr double Student[] = {636.6, 31.6, 12.9, 8.6, 6.9, 6.0, 5.4, 5.0, 4.8, 4.6};
    const int freedom = pointCount_ - 1;
    const double errors = freedom <= 10 ? Student[freedom - 1] : 3.3 + 13.0 / freedom;
    const double error = std::sqrt(spread / freedom / sxx);
    const bool shown = std::fabs(slope - nominalNsPerFrame_) > errors * error;
    fitNsPerFrame_ = !shown ? nominalNsPerFrame_
                            : std::clamp(slope, nominalNsPerFrame_ * (1 - MaxDrift), nominalNsPerFrame_ * (1 + MaxDrift));
}

void FrameClock::Follow(double x, int64_t playNs)
{
    // A new rate turns the map about the present, not about the anchor.
    const double here = MapAt(x);
    mapX_ = x;
    mapY_ = here;
    nsPerFrame_ = fitNsPerFrame_;
    const double gap = lineY_ + (x - lineX_) * nsPerFrame_ - here;
    // What the fit's place may be off by, from the scatter of its reports;
    // within that the map stays where it is.
    const double unsure = 3 * 1.25 * scatter_ / std::sqrt(std::max(fitReports_, 1.0));
    const double beyond = std::fabs(gap) - std::max(unsure, double(DeadbandNs));
    if (beyond > 0) {
        // A fit sure of its place is followed briskly, one unsure slowly: a
        // map that moves at all moves the mean of the beats' spacing.
        const double sure = std::min(1.0, double(FineScatterNs) / std::max(unsure, 1.0));
        const double ppm = MaxSlewPpm * sure * sure;
        const double most = ppm * 1e-6 * double(std::max<int64_t>(playNs - lastReportNs_, 0));
        mapY_ += std::copysign(std::min(beyond, most), gap);
    }
    lastReportNs_ = playNs;
}

void FrameClock::Add(int64_t playNs, double x, double y)
{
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
}

bool FrameClock::YoungRun(bool settling)
{
    // Against the map, which stays where the anchor put it while young.
    const double off = lastOffset_;
    ++sinceAnchor_;
    if (!settling || !youngAllowed_ || std::fabs(off) <= double(YoungOffNs)) {
        youngRun_ = 0;
        return false;
    }
    const bool agrees = youngRun_ > 0 && (off > 0) == (youngLow_ > 0)
        && std::max(youngHigh_, off) - std::min(youngLow_, off) <= double(YoungAgreeNs);
    if (agrees) {
        ++youngRun_;
        youngLow_ = std::min(youngLow_, off);
        youngHigh_ = std::max(youngHigh_, off);
    } else {
        // Only the first reports may be off so: a run that starts later is
        // a coarse server's reports agreeing by chance.
        youngRun_ = sinceAnchor_ <= YoungFirst ? 1 : 0;
        youngLow_ = youngHigh_ = off;
    }
    return youngRun_ >= YoungAgreeing;
}

bool FrameClock::YoungMedian(double fromAnchor)
{
    if (youngCoarseCount_ < YoungCoarseMost)
        youngCoarse_[youngCoarseCount_++] = fromAnchor;
    const int n = youngCoarseCount_;
    if (n < YoungCoarseFrom)
        return false;
    double sorted[YoungCoarseMost];
    std::copy(youngCoarse_, youngCoarse_ + n, sorted);
    std::sort(sorted, sorted + n);
    // Reports that agree are a fine server's, judged by the young run.
    if (sorted[n - 1] - sorted[0] <= double(YoungAgreeNs))
        return false;
    // The median, not the mean: one report of a fine server a little off
    // among a few would move a mean.
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    const double mapNow = mapY_ - mapX_ * nsPerFrame_;
    if (std::fabs(median) <= double(YoungOffNs) && std::fabs(mapNow) <= double(DeadbandNs))
        return false;
    if (std::fabs(median - mapNow) <= double(DeadbandNs))
        return false;
    mapY_ = median + mapX_ * nsPerFrame_;
    return true;
}

FrameClock::Update FrameClock::Report(int64_t frame, int64_t playNs, bool underflow)
{
    Update update = Update::Steady;
    if (!anchored_ || underflow) {
        update = everAnchored_ ? Update::Reanchored : Update::Anchored;
        everReanchored_ = everReanchored_ || everAnchored_;
        confirmed_ = everAnchored_;
        Anchor(frame, playNs);
        youngAllowed_ = true;
    } else {
        lastOffset_ = double(playNs) - TimeAt(frame);
        // Judged against the fit at its own rate, not against the map, which
        // may lag it: the map's own lag is no scatter of the reports.
        const double offset =
            double(playNs - anchorNs_) - (lineY_ + (double(frame - anchorFrame_) - lineX_) * rawNsPerFrame_);
        const bool settling = playNs - anchorNs_ < SettleNs;
        // Before the scatter is known, only what no noise reaches is off.
        const bool known = !settling && scatterCount_ >= ScatterKnown;
        const double jump = known ? std::max(double(JumpNs), 6 * scatter_) : double(BreakNs);
        const double far = std::max(OutlierScatters * scatter_, double(OutlierFloorNs));
        const int side = offset > 0 ? 1 : -1;
        const bool youngMove = YoungRun(settling);
        // Coarse reports that jump with no underflow said are left out as
        // far off, and a run of them is followed at the map's pace: such a
        // server steps its reports while playback goes on evenly.
        const bool coarse = known && scatter_ > double(CoarseJumpScatterNs);
        if (std::fabs(offset) > jump && !(coarse && std::fabs(offset) <= double(BreakNs))) {
            // A break moves every report after it alike; one report far off
            // alone is the server's noise.
            const bool agreed = (suspect_ && std::fabs(offset - suspectOffset_) <= std::max(2 * scatter_, 1e6))
                || std::fabs(offset) > double(BreakNs);
            if (known && !agreed) {
                suspect_ = true;
                suspectOffset_ = offset;
                ++outliers_;
                lastReportNs_ = playNs;
                return update;
            }
            update = settling ? Update::Anchored : Update::Reanchored;
            everReanchored_ = everReanchored_ || !settling;
            Anchor(frame, playNs);
            youngAllowed_ = true;
            // A stream's first report may be the latency its sink idled at:
            // one after it says which.
            confirmed_ = !settling;
        } else if (youngMove) {
            // The reports after the anchor agree, and the anchor does not:
            // the stream's first report was off (PipeWire's first cycle says
            // a quantum too soon), and little if anything was heard on it.
            // Moved at once, where the slow pace would leave every beat of
            // the next minutes off.
            update = Update::Anchored;
            Anchor(frame, playNs);
            youngAllowed_ = false;
            confirmed_ = true;
        } else if (known && std::fabs(offset) > far) {
            suspect_ = false;
            outliersInRow_ = side == outlierSide_ ? outliersInRow_ + 1 : 1;
            outlierSide_ = side;
            if (outliersInRow_ < OutliersBelieved) {
                // Left out: a report a little off, as a pipe sink gives now
                // and then. The map's pace counts from here all the same.
                ++outliers_;
                lastReportNs_ = playNs;
                return update;
            }
            // Several in a row on one side: playback did move, a little (a
            // graph that skipped a quantum). The fit starts again from here,
            // with the rate it had, and the map follows at its pace: a step
            // seconds later would be heard as a beat out of place, where the
            // skip itself was a click at most.
            const double mapHere = TimeAt(frame);
            const double rate = nsPerFrame_;
            const double scatter = scatter_, scatterCount = scatterCount_;
            Anchor(frame, playNs);
            everReanchored_ = true;
            youngAllowed_ = false;
            nsPerFrame_ = fitNsPerFrame_ = rawNsPerFrame_ = rate;
            mapY_ = mapHere - double(playNs);
            // A coarse server's scatter stays what it was: the few reports
            // since would make the new fit look sure, and the map would
            // follow its steps briskly.
            if (coarse) {
                scatter_ = scatter;
                scatterCount_ = scatterCount;
            }
        } else {
            confirmed_ = true;
            suspect_ = false;
            outliersInRow_ = 0;
            // A coarse young stream: the median of the reports after the
            // first, where the first alone sits farther off than the rest.
            const double fromAnchor = double(playNs - anchorNs_) - double(frame - anchorFrame_) * nsPerFrame_;
            if (settling && youngAllowed_)
                YoungMedian(fromAnchor);
            // The usual distance, over the last few dozen reports.
            scatterCount_ = std::min(scatterCount_ + 1, 32.0);
            scatter_ += (std::fabs(offset) - scatter_) / scatterCount_;
        }
    }
    const double x = double(frame - anchorFrame_), y = double(playNs - anchorNs_);
    Add(playNs, x, y);
    Follow(x, playNs);
    return update;
}

} // namespace platform
