#pragma once
// MIDI output as the program needs it: a list of output devices by index, and
// an open device that takes drum-patch cache requests and short messages.

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// One open output device; releasing it closes the device at once.
class MidiOutPort {
public:
    virtual ~MidiOutPort() = default;
    // Ask the device to keep the drum patch ready for the keys marked in
    // `keys` (bit n of a word selects channel n). Devices may ignore it.
    virtual void CacheDrumPatches(int patch, const std::array<uint16_t, 128> &keys, int flags) = 0;
    // Status, data 1 and data 2 packed first byte lowest. `instantNs` is the
    // beat's instant the message belongs to (monotonic nanoseconds), or
    // negative for as soon as possible. Returns when the message will be
    // heard (monotonic nanoseconds), or -1 when it plays at once.
    virtual int64_t ShortMsg(uint32_t message, int64_t instantNs) = 0;
    // True when what the device plays is mixed into the program's own output
    // stream, whose gain sets the beat's volume; its notes then keep their
    // velocity. Other devices are made quieter by velocity.
    virtual bool MixedInStream() const { return false; }
};

// The system's output devices, in a stable order while the program runs.
// None of the calls throws.
class MidiOutSystem {
public:
    virtual ~MidiOutSystem() = default;
    virtual int NumDevs() = 0;
    // Empty when the device cannot say.
    virtual QString ProductName(int id) = 0;
    // -1 opens the default device. Null when the device cannot be opened.
    virtual std::unique_ptr<MidiOutPort> Open(int id) = 0;
};

enum : int { MIDI_CACHE_BESTFIT = 2 };

// Several device lists shown as one: the devices of the first source, then
// those of the next, and so on. -1 opens the default device of the first
// source that has any device.
class CompositeMidiOut final : public MidiOutSystem {
public:
    explicit CompositeMidiOut(std::vector<std::unique_ptr<MidiOutSystem>> sources);
    int NumDevs() override;
    QString ProductName(int id) override;
    std::unique_ptr<MidiOutPort> Open(int id) override;

private:
    // The source holding device `id`, with `id` made local to it; null when none does.
    MidiOutSystem *Locate(int &id);

    std::vector<std::unique_ptr<MidiOutSystem>> sources_;
};

} // namespace platform
