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
    // Two of the largest period queued, in stream frames, as PulseAudio keeps for the program.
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
    return true;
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
    Consume(now);
    while (nextChange_ < plan_.periodChanges.size() && now >= startNs_ + plan_.periodChanges[nextChange_].afterNs)
        period_ = plan_.periodChanges[nextChange_++].period;
    if (Stopped(now))
        return;
    const int64_t missing = target_ - int64_t(std::ceil(double(written_) - heard_));
    if (missing <= 0)
        return;
    ticks_.ns = now;
    const bool underflow = ranDry_ && plan_.reportUnderflow;
    ranDry_ = false;
    if (!playing_) {
        segments_.push_back({double(now), heard_, Never});
        playing_ = true;
    }
    int64_t done = 0;
    while (done < missing) {
        const int64_t piece = plan_.pieceFrames ? std::min<int64_t>(plan_.pieceFrames, missing - done) : missing - done;
        // What the server knows: what is heard now and how much lies queued.
        const int64_t playNs =
            now + std::llround((double(written_) - heard_) * 1e9 / plan_.streamRate) + plan_.sinkLatencyNs;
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
