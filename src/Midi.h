#pragma once
// The MIDI percussion player: one General MIDI percussion sound on one output
// device, opened when the player is made and closed when it is released.

#include "platform/midi/MidiOut.h"

#include <cstdint>
#include <memory>

class TMidiTick {
public:
    // Create: opens device `DeviceId` of `devices` (-1 is passed on: the
    // default device) and caches the drum patch for `Note` on `Channel`. A
    // device that cannot be opened gives a silent player, for good. Only the
    // low four bits of `Channel` are kept, so every message it sends is well
    // formed.
    TMidiTick(platform::MidiOutSystem &devices, int DeviceId, uint8_t Note, uint8_t Channel);
    // Destroy: closes the device at once, without silencing it first.
    ~TMidiTick();
    TMidiTick(const TMidiTick &) = delete;
    TMidiTick &operator=(const TMidiTick &) = delete;

    // Keys below 35 play as 35, above 81 as 81.
    void SetNote(uint8_t key);
    // A note-on at velocity 127 and its note-off right after, belonging to
    // the beat's instant `instantNs` (negative: at once).
    void Play(int64_t instantNs);
    bool IsOpen() const { return Handle != nullptr; }

    std::unique_ptr<platform::MidiOutPort> Handle; // null when opening failed
    uint8_t Channel = 0;
    int DeviceId = -1;
    uint8_t Note = 0;
};
