#pragma once
// The built-in General MIDI synthesiser: FluidSynth playing a GM SoundFont,
// rendered by the program's audio output.

#include "platform/audio/AudioOut.h"

#include <QString>

#include <cstdint>
#include <memory>

struct _fluid_synth_t;
struct _fluid_hashtable_t;

namespace platform {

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
    // Null when the file cannot be loaded.
    static std::unique_ptr<GmSynth> Load(const QString &path, double sampleRate);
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

    _fluid_hashtable_t *settings_ = nullptr;
    _fluid_synth_t *synth_ = nullptr;
    double rate_ = 0;
    int delay_[Lanes] = {};
    bool busy_[Lanes] = {};
    // Each lane's last two blocks, planar: FluidSynth writes the newer.
    float buffers_[2][Lanes][2][BlockFrames] = {};
    int newer_ = 0;
    uint64_t approximate_ = 0;
};

} // namespace platform
