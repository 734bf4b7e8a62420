#include "ServerTraces.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using platform::AudioOut;

namespace {

constexpr size_t BytesPerFrame = 2 * sizeof(float);

} // namespace

void ClickBeats::PostDue()
{
    static const platform::AudioSample click{{1.0f, 1.0f}, 48000};
    while (next_ - interval_ <= o_.ticks.ns) {
        o_.out->PostSample(&click, 1.0f, next_);
        instants_.push_back(next_);
        next_ += interval_;
    }
}

QString ClickBeats::Strays(const std::vector<int64_t> &heard, int64_t toleranceNs) const
{
    QStringList strays;
    std::vector<int> times(instants_.size(), 0);
    for (const int64_t h : heard) {
        const auto near = std::lower_bound(instants_.begin(), instants_.end(), h - toleranceNs);
        if (near == instants_.end() || std::llabs(*near - h) > toleranceNs) {
            strays << QStringLiteral("a click at %1 ms, off the beat").arg(double(h) / 1e6, 0, 'f', 3);
            continue;
        }
        if (++times[size_t(near - instants_.begin())] == 2)
            strays << QStringLiteral("the beat at %1 ms twice").arg(double(*near) / 1e6, 0, 'f', 3);
    }
    return strays.join(QStringLiteral("; "));
}

int ClickBeats::Missing(const std::vector<int64_t> &heard, int64_t fromNs, int64_t untilNs, int64_t toleranceNs) const
{
    int missing = 0;
    for (const int64_t instant : instants_) {
        if (instant < fromNs || instant > untilNs)
            continue;
        missing += std::none_of(heard.begin(), heard.end(),
                                [&](int64_t h) { return std::llabs(h - instant) <= toleranceNs; });
    }
    return missing;
}

PulseTrace::PulseTrace(OfflineOutput &o, platform::PulseWriter &writer, int64_t startNs)
    : o_(o), writer_(writer), now_(startNs), lent_(1 << 18), nextUpdateNs_(startNs)
{
}

void PulseTrace::Play(int64_t toNs)
{
    if (!started_ || suspended_ || toNs <= sinceNs_)
        return;
    const auto to = playedAtStart_ + int64_t(std::floor(double(toNs - sinceNs_) * Rate / 1e9));
    for (int64_t f = played_; f < std::min(to, writeIndex_); ++f) {
        if (stream_[size_t(f)] > ClickLevel)
            heard_.push_back(sinceNs_ + int64_t(std::llround(double(f - playedAtStart_) * 1e9 / Rate)) + sinkLatencyNs);
    }
    played_ = std::min(to, writeIndex_);
    if (to > writeIndex_) {
        // Ran dry: the stream waits to be filled again, and is told.
        ++underruns_;
        started_ = false;
        forcedUpdate_ = true;
        writer_.OnUnderflow();
    }
}

void PulseTrace::Update()
{
    // Not while the sink has run dry; a suspended sink's streams still say
    // they play, while their read index stands.
    timing_.playing = started_ && now_ >= sinceNs_;
    timing_.indexesKnown = true;
    int64_t stampNs = now_;
    if (wallStamps)
        stampNs += wallLessMonotonic;
    timing_.stamp.tv_sec = stampNs / 1000000000;
    timing_.stamp.tv_usec = (stampNs % 1000000000) / 1000;
    if (!wallStamps)
        timing_.stamp.tv_usec |= 1L << 30;
    timing_.sinkUsec = uint64_t(sinkLatencyNs / 1000);
    timing_.writeIndex = writeIndex_ * int64_t(BytesPerFrame);
    timing_.readIndex = played_ * int64_t(BytesPerFrame);
    timed_ = true;
    // As libpulse tells the stream of each update it receives.
    writer_.OnTiming(*this);
}

void PulseTrace::Step(int64_t toNs)
{
    Play(toNs);
    now_ = toNs;
    o_.ticks.ns = now_;
    const int64_t room = QueueFrames - (writeIndex_ - played_);
    const bool request = room >= int64_t(RequestFrames);
    if (forcedUpdate_) {
        forcedUpdate_ = false;
        // On libpulse's cadence, a forced update starts it again: then 10 ms
        // on, and twice the gap each time.
        if (updateEveryNs > 0) {
            gapNs_ = 0;
            nextUpdateNs_ = now_;
        } else {
            Update();
        }
    }
    if ((updateEveryNs == 0 && request) || (updateEveryNs > 0 && now_ >= nextUpdateNs_)) {
        Update();
        // libpulse's own updates: 10 ms apart at first, each gap twice the last.
        gapNs_ = std::min(gapNs_ > 0 ? 2 * gapNs_ : (doubling ? 10000000 : updateEveryNs), updateEveryNs);
        nextUpdateNs_ += gapNs_;
    }
    if (request) {
        const size_t bytes = size_t(room) * BytesPerFrame;
        asked_ += bytes;
        writer_.OnWrite(*this, bytes);
    }
    // Playback starts once the queue is filled, as the server's prebuffer
    // has it: at the start, after a flush and after running dry.
    if (!started_ && writeIndex_ - played_ >= int64_t(QueueFrames)) {
        started_ = true;
        sinceNs_ = now_;
        playedAtStart_ = played_;
    }
}

void PulseTrace::Suspend()
{
    Play(now_);
    suspended_ = true;
    writer_.OnSuspended(*this, true);
}

void PulseTrace::Resume()
{
    suspended_ = false;
    sinceNs_ = now_;
    playedAtStart_ = played_;
    writer_.OnSuspended(*this, false);
}

void PulseTrace::Underrun(int64_t ns)
{
    Play(now_);
    sinceNs_ = now_ + ns;
    playedAtStart_ = played_;
    forcedUpdate_ = true;
    writer_.OnUnderflow();
}

int PulseTrace::QueuedClicks() const
{
    int clicks = 0;
    for (int64_t f = played_; f < writeIndex_; ++f)
        clicks += stream_[size_t(f)] > ClickLevel;
    return clicks;
}

bool PulseTrace::LatestTiming(Timing &timing)
{
    timing = timing_;
    return timed_;
}

size_t PulseTrace::BeginWrite(void **data, size_t bytes)
{
    *data = lent_.data();
    return std::min({bytes, blockBytes, lent_.size() * sizeof(float)});
}

void PulseTrace::Write(const void *data, size_t bytes, int64_t seek)
{
    ++pieces_;
    seeks_ += seek != 0;
    forcedUpdate_ = forcedUpdate_ || seek != 0;
    written_ += bytes;
    const int64_t at = writeIndex_ + seek / int64_t(BytesPerFrame);
    const int64_t frames = int64_t(bytes / BytesPerFrame);
    if (stream_.size() < size_t(at + frames))
        stream_.resize(size_t(at + frames) + 48000);
    const auto *samples = static_cast<const float *>(data);
    for (int64_t i = 0; i < frames; ++i)
        stream_[size_t(at + i)] = samples[2 * i];
    writeIndex_ = at + frames;
}

void PulseTrace::Flush()
{
    // What the sink has not read is dropped; the indexes are unknown until
    // the next update.
    ++flushes_;
    Play(now_);
    writeIndex_ = played_;
    started_ = false;
    timing_.indexesKnown = false;
    forcedUpdate_ = true;
}

GraphTrace::GraphTrace(OfflineOutput &o, platform::PipeWireWriter &writer, int64_t startNs)
    : o_(o), writer_(writer), now_(startNs), buffer_(2 * 8192)
{
}

void GraphTrace::Cycle()
{
    o_.ticks.ns = now_;
    const bool priming = primed && cycles_ == 0;
    lagTicks_ = priming ? quantum : 0;
    if (missing_ > 0)
        --missing_;
    else if (!(primed && cycles_ == 1)) // the primed buffer plays: the stream is not asked
        writer_.OnProcess(*this);
    if (untimed_ > 0)
        --untimed_;
    if (!priming)
        ticks_ += quantum;
    now_ += int64_t(quantum) * 1000000000 / Rate;
    ++cycles_;
}

bool GraphTrace::Dequeue(Buffer &buffer)
{
    lent_ = true;
    buffer.data = buffer_.data();
    buffer.maxFrames = std::min<unsigned>(bufferFrames, unsigned(buffer_.size() / 2));
    buffer.requested = askSize ? quantum : 0;
    return true;
}

bool GraphTrace::StreamTime(Time &time)
{
    if (untimed_ > 0)
        return false;
    time.nowNs = now_;
    time.ticks = ticks_;
    time.rateNum = 1;
    time.rateDenom = Rate;
    time.delayTicks = delayTicks;
    return true;
}

void GraphTrace::Queue(unsigned frames)
{
    // The graph plays the stream's frames one after another from the
    // cycle's start, the device's delay later.
    for (unsigned f = 0; f < frames; ++f)
        if (buffer_[2 * f] > ClickLevel)
            heard_.push_back(now_ + int64_t(std::llround((double(delayTicks + lagTicks_) + f) * 1e9 / Rate)));
    lent_ = false;
}
