#pragma once
// The millisecond tick count, the sleep and the high-resolution stamp that
// every timed part of the program reads; injectable so tests can run the real
// clock against virtual time.

#include <cstdint>

namespace platform {

class TickSource {
public:
    virtual ~TickSource() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32; never jumps back.
    virtual uint32_t GetTickCount() = 0;
    virtual void Sleep(int ms) = 0;
    // Monotonic nanoseconds on the same time base as the audio output.
    virtual int64_t NowNs() = 0;
};

// The real one: CLOCK_MONOTONIC. Lives for the whole process.
TickSource &SystemTicks();

// The instant (NowNs) at which the beat being handled on the UI thread fell
// due, or -1 outside a beat. Sounds made while handling a tick are placed at
// this instant, so the UI thread's delay in reaching the tick adds no jitter.
int64_t CurrentBeatInstant();

class BeatInstantScope {
public:
    explicit BeatInstantScope(int64_t instantNs);
    ~BeatInstantScope();
    BeatInstantScope(const BeatInstantScope &) = delete;
    BeatInstantScope &operator=(const BeatInstantScope &) = delete;
private:
    int64_t previous_;
};

} // namespace platform
