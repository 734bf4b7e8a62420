#include "platform/midi/SynthMidi.h"

namespace platform {
namespace {

class SynthPort final : public MidiOutPort {
public:
    explicit SynthPort(AudioOut &out) : out_(out) {}
    // The drum kit's samples are read with the SoundFont.
    void CacheDrumPatches(int, const std::array<uint16_t, 128> &, int) override {}
    void ShortMsg(uint32_t message, int64_t instantNs) override { out_.PostMidi(message, instantNs); }
    bool MixedInStream() const override { return true; }

private:
    AudioOut &out_;
};

} // namespace

std::unique_ptr<MidiOutPort> SynthMidiOut::Open(int id)
{
    if ((id != 0 && id != -1) || !synth_.Found())
        return nullptr;
    return std::make_unique<SynthPort>(out_);
}

} // namespace platform
