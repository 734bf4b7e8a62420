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

// CLOCK_MONOTONIC in nanoseconds: the time base of the beat and of the audio output.
int64_t MonotonicNs();

// The real tick source: CLOCK_MONOTONIC.
class SystemTicks final : public TickSource {
public:
    uint32_t GetTickCount() override;
    void Sleep(int ms) override;
    int64_t NowNs() override;
};

} // namespace platform
