#include "platform/midi/SynthMidi.h"

namespace platform {
namespace {

class SynthPort final : public MidiOutPort {
public:
    SynthPort(BuiltInSynth &synth, AudioOut &out) : synth_(synth), out_(out) {}
    // The drum kit's samples are read with the SoundFont; the keys' voices
    // are readied, so that the first beat sounds as the rest.
    void CacheDrumPatches(int, const std::array<uint16_t, 128> &keys, int) override { synth_.KeepReady(keys); }
    int64_t ShortMsg(uint32_t message, int64_t instantNs) override
    {
        return out_.PostMidi(message, instantNs) ? out_.HeardAt(instantNs) : AudioOut::Asap;
    }
    bool MixedInStream() const override { return true; }

private:
    BuiltInSynth &synth_;
    AudioOut &out_;
};

} // namespace

std::unique_ptr<MidiOutPort> SynthMidiOut::Open(int id)
{
    if ((id != 0 && id != -1) || !synth_.Found())
        return nullptr;
    return std::make_unique<SynthPort>(synth_, out_);
}

} // namespace platform
