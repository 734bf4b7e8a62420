#include "SimulatedServer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

class SimulatedDevice final : public platform::AudioDevice {
public:
    SimulatedDevice(unsigned rate, unsigned period, unsigned queued) : rate_(rate), period_(period), queued_(queued) {}
    bool Open(platform::AudioOut &, unsigned, unsigned) override { return true; }
    bool Start() override { return true; }
    void Close() override {}
    unsigned SampleRate() const override { return rate_; }
    unsigned PeriodFrames() const override { return period_; }
    unsigned QueuedFrames() const override { return queued_; }
    std::string Name() const override { return "simulated"; }

private:
    unsigned rate_, period_, queued_;
};

constexpr double Never = std::numeric_limits<double>::infinity();
constexpr int64_t Ms = 1000000;
// libpulse asks for a timing update this long after a stream starts, then
// twice as long after each, up to the longest.
constexpr int64_t FirstUpdateNs = 10 * Ms;
constexpr int64_t LongestUpdateGapNs = 1500 * Ms;
// An update the server's news forces (an underflow, playback starting)
// comes after a round trip.
constexpr int64_t RoundTripNs = 1 * Ms;

} // namespace

unsigned ServerPlan::LargestPeriod() const
{
    unsigned largest = period;
    for (const Change &c : periodChanges)
        largest = std::max(largest, c.period);
    return largest;
}

SimulatedServer::SimulatedServer(const ServerPlan &plan)
    : plan_(plan), rate_(plan.streamRate * (1 + plan.ppm * 1e-6)), period_(plan.period)
{
    // Two of the largest period queued, in stream frames, as PulseAudio keeps
    // for the program; PipeWire two of the quantum of the moment.
    const auto largest = unsigned(std::ceil(double(plan.LargestPeriod()) * plan.streamRate / plan.sinkRate));
    target_ = 2 * int64_t(largest);
    out_ = std::make_unique<platform::AudioOut>(
        std::make_unique<SimulatedDevice>(plan.streamRate, largest, unsigned(target_)), ticks_);
    buffer_.resize(2 * size_t(target_ + largest));
}

bool SimulatedServer::Start()
{
    if (!out_->Start())
        return false;
    startNs_ = ticks_.ns;
    clockNs_ = startNs_;
    nextWakeNs_ = double(startNs_);
    nextUpdateNs_ = startNs_ + FirstUpdateNs;
    updateGapNs_ = FirstUpdateNs;
    cycleNs_ = startNs_;
    return true;
}

bool SimulatedServer::Timed() const
{
    return plan_.reports == ServerPlan::Reports::PulseAudio || plan_.reports == ServerPlan::Reports::PipeWirePulse;
}

int64_t SimulatedServer::ReportEarlyNs() const
{
    if (plan_.reports != ServerPlan::Reports::PipeWirePulse)
        return 0;
    return int64_t(std::ceil(double(plan_.LargestPeriod()) * 1e9 / plan_.sinkRate));
}

void SimulatedServer::Measure(int64_t ns)
{
    update_.stampNs = ns;
    update_.playing = playing_;
    update_.sinkNs = updates_ == 0 && plan_.idleLatencyNs ? plan_.idleLatencyNs : plan_.sinkLatencyNs;
    // PulseAudio reads its sink's position when it answers; PipeWire's
    // service counts as read what the graph took at its last cycle for the
    // next, heard a quantum after that cycle, and stamps the answer with the
    // time it sends it.
    update_.readFrame = plan_.reports == ServerPlan::Reports::PipeWirePulse
        ? cycleHeard_ + double(period_) * plan_.streamRate / plan_.sinkRate
        : heard_;
    updateFresh_ = true;
    ++updates_;
}

void SimulatedServer::RunUpdates(int64_t ns)
{
    for (;;) {
        const bool forced = forcedUpdateNs_ >= 0 && forcedUpdateNs_ <= nextUpdateNs_;
        const int64_t due = forced ? forcedUpdateNs_ : nextUpdateNs_;
        if (due > ns)
            return;
        // The client's thread asks; while it is held up, it asks when free.
        int64_t at = due;
        for (const ServerPlan::Stop &s : plan_.requestStops)
            if (at > startNs_ + s.afterNs && at < startNs_ + s.afterNs + s.forNs)
                at = startNs_ + s.afterNs + s.forNs;
        if (at > ns)
            return;
        Consume(at);
        Measure(std::max(at, clockNs_));
        if (forced) {
            forcedUpdateNs_ = -1;
        } else {
            updateGapNs_ = std::min(2 * updateGapNs_, LongestUpdateGapNs);
            nextUpdateNs_ = at + updateGapNs_;
        }
    }
}

int64_t SimulatedServer::ReportFor(int64_t now)
{
    int64_t playNs = platform::AudioOut::Unreported;
    if (!Timed()) {
        // What is heard now and how much lies queued.
        playNs = now + std::llround((double(written_) - heard_) * 1e9 / plan_.streamRate) + plan_.sinkLatencyNs;
    } else if (updateFresh_) {
        // Each update once, and only one of a stream that played: the frame
        // read then was heard at its stamp plus the sink's latency, what was
        // written after it follows.
        updateFresh_ = false;
        if (update_.playing)
            playNs = update_.stampNs + update_.sinkNs
                + std::llround((double(written_) - update_.readFrame) * 1e9 / plan_.streamRate);
    }
    if (playNs == platform::AudioOut::Unreported)
        return playNs;
    ++reported_;
    if (reported_ == 1)
        playNs -= plan_.firstReportEarlyNs;
    if (plan_.reportStepAfterNs >= 0 && now >= startNs_ + plan_.reportStepAfterNs)
        playNs += plan_.reportStepNs;
    if (reported_ <= plan_.earlyReports)
        playNs -= std::llround(double(period_) * 1e9 / plan_.sinkRate);
    if (plan_.disturbEvery > 0 && reported_ % plan_.disturbEvery == 0) {
        playNs += disturbed_ % 2 == 0 ? plan_.disturbNs : -plan_.disturbNs;
        ++disturbed_;
    }
    return playNs;
}

bool SimulatedServer::Stopped(int64_t ns) const
{
    for (const ServerPlan::Stop &s : plan_.requestStops)
        if (ns > startNs_ + s.afterNs && ns < startNs_ + s.afterNs + s.forNs)
            return true;
    return false;
}

void SimulatedServer::Consume(int64_t ns)
{
    if (ns <= clockNs_)
        return;
    if (playing_) {
        const double heard = heard_ + double(ns - clockNs_) * rate_ / 1e9;
        if (heard >= double(written_)) {
            // Ran dry: the stream stops where its data ends, until more comes.
            const double dryNs = double(clockNs_) + (double(written_) - heard_) * 1e9 / rate_;
            segments_.back().endNs = dryNs;
            heard_ = double(written_);
            playing_ = false;
            ranDry_ = true;
            ++underruns_;
            // The server tells the client, whose library asks for timing at once.
            if (Timed())
                forcedUpdateNs_ = int64_t(dryNs) + RoundTripNs;
        } else {
            heard_ = heard;
        }
    }
    clockNs_ = ns;
}

void SimulatedServer::Wake(int64_t scheduledNs)
{
    // Wake-ups that fell due during a late one come right after it.
    int64_t now = std::max(scheduledNs, clockNs_);
    if (!lateDone_ && plan_.lateWakeAfterNs >= 0 && scheduledNs >= startNs_ + plan_.lateWakeAfterNs) {
        now += plan_.lateWakeByNs;
        lateDone_ = true;
    }
    if (Timed())
        RunUpdates(now);
    Consume(now);
    while (nextChange_ < plan_.periodChanges.size() && now >= startNs_ + plan_.periodChanges[nextChange_].afterNs)
        period_ = plan_.periodChanges[nextChange_++].period;
    if (plan_.reports == ServerPlan::Reports::PipeWire)
        target_ = 2 * int64_t(std::ceil(double(period_) * plan_.streamRate / plan_.sinkRate));
    // The graph's cycle: where playback stood when it ran.
    cycleNs_ = now;
    cycleHeard_ = heard_;
    if (Stopped(now)) {
        if (reportedBeforeStop_ < 0)
            reportedBeforeStop_ = reported_;
        return;
    }
    const int64_t missing = target_ - int64_t(std::ceil(double(written_) - heard_));
    if (missing <= 0)
        return;
    ticks_.ns = now;
    const bool underflow = ranDry_ && plan_.reportUnderflow;
    ranDry_ = false;
    if (!playing_) {
        segments_.push_back({double(now), heard_, Never});
        playing_ = true;
        // Playback starting is news the client's library asks timing for.
        if (Timed())
            forcedUpdateNs_ = now + RoundTripNs;
    }
    int64_t done = 0;
    while (done < missing) {
        const int64_t piece = plan_.pieceFrames ? std::min<int64_t>(plan_.pieceFrames, missing - done) : missing - done;
        // A server that reports with each request says it for every piece;
        // the others once a request, at most.
        const int64_t playNs = !Timed() || done == 0 ? ReportFor(now) : platform::AudioOut::Unreported;
        out_->Render(buffer_.data(), unsigned(piece), playNs, underflow && done == 0);
        for (int64_t i = 0; i < piece; ++i)
            if (buffer_[2 * size_t(i)] != 0.0f)
                sounds_.push_back({written_ + i, buffer_[2 * size_t(i)]});
        written_ += piece;
        done += piece;
    }
}

void SimulatedServer::RunUntil(int64_t ns)
{
    while (nextWakeNs_ <= double(ns)) {
        const auto at = int64_t(std::llround(nextWakeNs_));
        Wake(at);
        // The sink's clock sets the wake-ups, a late one does not move the next.
        nextWakeNs_ += double(period_) * 1e9 / (plan_.sinkRate * (1 + plan_.ppm * 1e-6));
    }
    Consume(std::max(ns, clockNs_));
    ticks_.ns = ns;
}

double SimulatedServer::HeardFrameAt(int64_t ns) const
{
    ns -= plan_.sinkLatencyNs;
    for (const Segment &s : segments_)
        if (double(ns) >= s.startNs && double(ns) < s.endNs)
            return s.startFrame + (double(ns) - s.startNs) * rate_ / 1e9;
    return -1;
}

double SimulatedServer::HeardAt(double frame) const
{
    for (const Segment &s : segments_) {
        const double at = s.startNs + (frame - s.startFrame) * 1e9 / rate_;
        if (frame >= s.startFrame && at < s.endNs)
            return at + double(plan_.sinkLatencyNs);
    }
    return -1;
}
