#pragma once
// The PulseAudio stream's side of the talk with its server, on libpulse's
// event thread: when the frames written will be heard, from the server's
// timing, and the frames rendered into its memory. A seam where what the
// server says comes in, so that tests can speak for the server.

#include <cstddef>
#include <cstdint>

#include <sys/time.h>

namespace platform {

class AudioOut;

// What the server says to the stream and takes from it, as the write
// callback meets it: libpulse's calls in the program, a trace in tests.
class PulseStreamSide {
public:
    struct Timing {
        bool playing = false;
        bool indexesKnown = true; // not after a flush or a seek, until the next update
        timeval stamp{};          // when the server took it
        uint64_t sinkUsec = 0;    // the sink's latency then
        int64_t writeIndex = 0;   // bytes written to the stream, and played from it
        int64_t readIndex = 0;
    };
    virtual ~PulseStreamSide() = default;
    // The latest timing update; false for none.
    virtual bool LatestTiming(Timing &timing) = 0;
    // A stretch of the server's memory for up to `bytes`: its size, 0 for none.
    virtual size_t BeginWrite(void **data, size_t bytes) = 0;
    virtual void CancelWrite() = 0;
    // Hands over what BeginWrite lent, `seek` bytes from the write index.
    virtual void Write(const void *data, size_t bytes, int64_t seek) = 0;
    // Drops what the server holds of the stream, unplayed.
    virtual void Flush() = 0;
    // The wall clock less the monotonic one, now: the server stamps with either.
    virtual int64_t WallLessMonotonicNs() = 0;
};

// The stream's side of that talk on libpulse's event thread: when the
// frames written will be heard, from the server's timing, and the frames
// rendered into its memory. Nothing here waits or allocates.
class PulseWriter {
public:
    PulseWriter(AudioOut &out, unsigned rate) : out_(out), rate_(rate) {}
    // The server asks for `bytes`.
    void OnWrite(PulseStreamSide &server, size_t bytes);
    // A timing update came. Until the map is confirmed, after the stream
    // opens or breaks, it is taken at once: what waits for the map (a
    // Start's first beat) is placed with it and written over the queue,
    // rather than a request later.
    void OnTiming(PulseStreamSide &server);
    void OnUnderflow() { underflow_ = true; }
    // The sink was suspended or resumed: what the server holds was meant
    // for instants the sink did not play, so it goes, and the frames are
    // placed afresh once the server says when they play again. While it is
    // suspended nothing is placed: the server's updates say its stream
    // plays, but its read index stands.
    void OnSuspended(PulseStreamSide &server, bool suspended);
    // Renders again what was taken back, and writes it over the last
    // frames written.
    void WriteOver(PulseStreamSide &server);
    // A server's stamp on the monotonic clock.
    static int64_t MonotonicFromStamp(const timeval &stamp, int64_t wallLessMonotonicNs);

private:
    // Renders `bytes` more and writes them, the first piece `seek` bytes
    // from the write index.
    bool WriteFrames(PulseStreamSide &server, size_t bytes, int64_t seek);
    // When the next frame written will be heard, from a timing update not
    // taken before; Unreported for none.
    int64_t TakeTiming(PulseStreamSide &server);
    // Hands the output that report, with a break since the last, and
    // renders again over the queue what it took back.
    void Report(PulseStreamSide &server, int64_t playNs, unsigned frames);

    AudioOut &out_;
    unsigned rate_;
    bool underflow_ = false;
    bool broken_ = false; // the flow broke off, untold as yet
    timeval seen_{};      // the timing update last used
    bool suspended_ = false;
};

} // namespace platform
