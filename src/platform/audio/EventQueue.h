#pragma once
// The events the UI thread hands the output's callback: one writer, one
// reader, plain structs in a ring, so that neither side ever waits.

#include "platform/audio/Mixer.h"

#include <atomic>
#include <cstddef>

namespace platform {

class EventQueue {
public:
    enum : size_t { Size = 512 };

    // Writer: false when the ring is full.
    bool Push(const OutEvent &e)
    {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= Size)
            return false;
        ring_[head % Size] = e;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    // Reader: the oldest event into `e`, false when there is none.
    bool Pop(OutEvent &e)
    {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire))
            return false;
        e = ring_[tail % Size];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

private:
    OutEvent ring_[Size];
    std::atomic<size_t> head_{0}; // next to write
    std::atomic<size_t> tail_{0}; // next to read
};

} // namespace platform
