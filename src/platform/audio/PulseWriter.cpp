#include "platform/audio/PulseWriter.h"

#include "platform/audio/AudioOut.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

constexpr unsigned BytesPerFrame = 2 * sizeof(float);

} // namespace

int64_t PulseWriter::MonotonicFromStamp(const timeval &stamp, int64_t wallLessMonotonicNs)
{
    // The server stamps its timing with the wall clock, or with the
    // monotonic clock when it marks the stamp so; the beats are on the
    // monotonic clock.
    constexpr long RtClockFlag = 1L << 30;
    const int64_t ns = int64_t(stamp.tv_sec) * 1000000000 + int64_t(stamp.tv_usec & ~RtClockFlag) * 1000;
    return stamp.tv_usec & RtClockFlag ? ns : ns - wallLessMonotonicNs;
}

bool PulseWriter::WriteFrames(PulseStreamSide &server, size_t bytes, int64_t seek)
{
    size_t done = 0;
    while (bytes - done >= BytesPerFrame) {
        void *data = nullptr;
        const size_t size = server.BeginWrite(&data, bytes - done);
        const unsigned frames = unsigned(std::min(size, bytes - done) / BytesPerFrame);
        if (size == 0)
            return false;
        if (frames == 0) {
            server.CancelWrite();
            return false;
        }
        // A request larger than the server's block comes in pieces, heard
        // one after the other.
        out_.Fill(static_cast<float *>(data), frames);
        server.Write(data, size_t(frames) * BytesPerFrame, done == 0 ? seek : 0);
        done += size_t(frames) * BytesPerFrame;
    }
    return true;
}

void PulseWriter::WriteOver(PulseStreamSide &server)
{
    // The server asks its sink to rewind what we write over, and a sink
    // rewinds all it has not played, less a guard of its own (ALSA's is a
    // few hundred frames): so everything from now on is worth writing
    // over. Leaving the sink's latency alone, in trials with a null sink,
    // made a Start heard 9 ms later.
    const int64_t again = out_.TakeBack(0);
    if (again > 0) {
        const size_t bytes = size_t(again) * BytesPerFrame;
        WriteFrames(server, bytes, -int64_t(bytes));
    }
}

void PulseWriter::OnSuspended(PulseStreamSide &server, bool suspended)
{
    suspended_ = suspended;
    // A suspended sink keeps the stream's queue and plays it on resuming,
    // seconds after the instants it was made for. The flush leaves the
    // indexes unknown until the server's next update, so nothing is placed
    // on the old map meanwhile.
    server.Flush();
    broken_ = true;
    seen_ = timeval{};
}

int64_t PulseWriter::TakeTiming(PulseStreamSide &server)
{
    // Once each update: the frame at its read index reached the sink at the
    // update's stamp and is heard the sink's latency later; what was
    // written after it follows. libpulse keeps the write index up to date
    // with every write since.
    PulseStreamSide::Timing timing;
    if (!server.LatestTiming(timing) || !timing.playing || !timing.indexesKnown
        || (timing.stamp.tv_sec == seen_.tv_sec && timing.stamp.tv_usec == seen_.tv_usec))
        return AudioOut::Unreported;
    seen_ = timing.stamp;
    const double ahead = double(timing.writeIndex - timing.readIndex) / BytesPerFrame;
    return MonotonicFromStamp(timing.stamp, server.WallLessMonotonicNs()) + int64_t(timing.sinkUsec) * 1000
        + int64_t(std::llround(ahead * 1e9 / rate_));
}

void PulseWriter::OnTiming(PulseStreamSide &server)
{
    // Afterwards each update waits for the next request, where the map
    // takes it with the request's size.
    if (suspended_ || (out_.MapConfirmed() && !underflow_ && !broken_))
        return;
    const int64_t playNs = TakeTiming(server);
    if (playNs != AudioOut::Unreported)
        Report(server, playNs, 0);
}

void PulseWriter::Report(PulseStreamSide &server, int64_t playNs, unsigned frames)
{
    // A flushed queue is a break in the flow, as an underrun is: the map
    // goes until the server says again when frames play.
    out_.Report(playNs, underflow_ || broken_, frames);
    underflow_ = false;
    broken_ = false;
    WriteOver(server);
}

void PulseWriter::OnWrite(PulseStreamSide &server, size_t bytes)
{
    Report(server, TakeTiming(server), unsigned(bytes / BytesPerFrame));
    WriteFrames(server, bytes, 0);
}

} // namespace platform
