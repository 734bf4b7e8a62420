#pragma once
// The built-in synth offered as a MIDI output device, so that percussion is
// heard without MIDI hardware: one device when a GM SoundFont is installed,
// none otherwise. Its ports post to the audio output at the beat's instant.

#include "platform/audio/AudioOut.h"
#include "platform/audio/BuiltInSynth.h"
#include "platform/midi/MidiOut.h"

#include <memory>

namespace platform {

class SynthMidiOut final : public MidiOutSystem {
public:
    SynthMidiOut(BuiltInSynth &synth, AudioOut &out) : synth_(synth), out_(out) {}
    int NumDevs() override { return synth_.Found() ? 1 : 0; }
    QString ProductName(int id) override { return id == 0 ? synth_.Name() : QString(); }
    // 0 and -1 open it. Its notes are silent until the SoundFont has loaded.
    std::unique_ptr<MidiOutPort> Open(int id) override;

private:
    BuiltInSynth &synth_;
    AudioOut &out_;
};

} // namespace platform
