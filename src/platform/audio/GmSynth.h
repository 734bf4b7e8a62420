#pragma once
// The built-in General MIDI synthesiser: FluidSynth playing a GM SoundFont,
// rendered by the program's audio output.

#include "platform/audio/AudioOut.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

struct _fluid_synth_t;
struct _fluid_hashtable_t;

namespace platform {

// The drum keys a player is about to ask for, by MIDI channel. FluidSynth
// fades the first note a voice ever plays in over a block, so the first beat
// would start softer, its onset heard 0.3 ms late, than every one after it;
// the synth plays each of these keys once, at velocity 1, before it is needed.
class ReadyKeys {
public:
    // Any thread: bit n of `keys[k]` readies key k on channel n.
    void Set(const std::array<uint16_t, 128> &keys)
    {
        for (size_t k = 0; k < keys.size(); ++k)
            keys_[k].store(keys[k], std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
    }
    uint32_t Generation() const { return generation_.load(std::memory_order_acquire); }
    uint16_t Channels(int key) const { return keys_[size_t(key)].load(std::memory_order_relaxed); }

private:
    std::array<std::atomic<uint16_t>, 128> keys_{};
    std::atomic<uint32_t> generation_{0};
};

// FluidSynth rendered in the output's blocks. FluidSynth starts a voice only
// at the start of one of its 64-frame blocks; to start a note at any frame,
// each lane (a copy of every MIDI channel with its own stereo output) is
// delayed by 0 to 63 frames, and a note goes to a lane whose delay puts the
// block's start on the note's frame. A lane's delay changes only while it is
// silent. Note-offs and controllers act within a block of their frame.
class GmSynth final : public BlockSynth {
public:
    enum : int { Lanes = 16 };

    // Slow (the SoundFont is read): keep it off the UI thread's hot path.
    // Null when the file cannot be loaded. `ready`, when given, must outlive it.
    static std::unique_ptr<GmSynth> Load(const QString &path, double sampleRate, const ReadyKeys *ready = nullptr);
    ~GmSynth() override;

    double SampleRate() const override { return rate_; }
    void SetSampleRate(double rate) override;
    void Message(uint32_t message, int offset) override;
    void RenderBlock(float *out) override;

    // Note-ons that found no lane at their phase and started up to half a
    // block off; only many long sounds overlapping run out of lanes.
    uint64_t ApproximateOnsets() const { return approximate_; }

private:
    GmSynth() = default;
    void NoteOn(int channel, int key, int velocity, int offset);
    void UpdateBusyLanes();
    void PlayReadyKeys();

    _fluid_hashtable_t *settings_ = nullptr;
    _fluid_synth_t *synth_ = nullptr;
    double rate_ = 0;
    int delay_[Lanes] = {};
    bool busy_[Lanes] = {};
    // Each lane's last two blocks, planar: FluidSynth writes the newer.
    float buffers_[2][Lanes][2][BlockFrames] = {};
    int newer_ = 0;
    uint64_t approximate_ = 0;
    bool voicedBefore_ = true; // the last block, rendered or skipped, had a voice at its start
    const ReadyKeys *ready_ = nullptr;
    uint32_t readied_ = 0; // the generation of ready_ last played
};

} // namespace platform
