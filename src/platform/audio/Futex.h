#pragma once
// Sleeping on a 32-bit word until another thread changes it, and waking
// such sleepers without blocking: what the audio callback may do to let a
// waiting thread go.

#include <atomic>
#include <climits>
#include <cstdint>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit integer");

// Sleeps while `word` holds `value`; may return early, so callers look again.
inline void FutexWait(std::atomic<uint32_t> &word, uint32_t value)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

// Wakes whoever sleeps on `word`; never blocks.
inline void FutexWake(std::atomic<uint32_t> &word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace platform
