#pragma once
// What the sound server did to the stream that the callback may not log:
// counted on the device's event thread, never waiting, and told by the
// stream's keeper in words that say what was heard.

#include <atomic>
#include <cstdint>

namespace platform {

struct ServerNews {
    // The sink stopped playing (it was suspended: idle, or at a user's
    // word) and played again; what it held from before was dropped.
    std::atomic<uint64_t> suspends{0};
    std::atomic<uint64_t> resumes{0};
};

} // namespace platform
