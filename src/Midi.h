#pragma once
// The MIDI percussion player: one General MIDI percussion sound on one output
// device, opened when the player is made and closed when it is released, and
// optionally a second sound for the accented beat.

#include "platform/midi/MidiOut.h"

#include <cstdint>
#include <memory>

// The beat's volume, 0 to 100 %, as an amplitude factor for the program's own
// output stream: 50 % is half the amplitude, 6.02 dB below 100 %.
float VolumeGain(int percent);
// The same volume as a note-on velocity, for devices that play on their own:
// round(127 * percent / 100), so 127 at 100 % and at least 1 above 0 %. At
// 0 % it is 0, which plays no note at all: a note-on at velocity 0 is a
// note-off, and the musician asked for silence.
uint8_t VolumeVelocity(int percent);
// The velocity of a click between two beats whose note-on has `beatVelocity`:
// 10 dB down on the usual curve of velocity to level (level in dB =
// 40 log10(velocity / 127), General MIDI's and FluidSynth's), so 71 for 127.
// At least 1 while the beat has any, never 0, which would be a note-off.
uint8_t SubdivisionVelocity(uint8_t beatVelocity);

class TMidiTick {
public:
    // Create: opens device `DeviceId` of `devices` (-1 is passed on: the
    // default device) and caches the drum patch for `Note` on `Channel`, and
    // for `AccentNote` when one is given (not 0). A device that cannot be
    // opened gives a silent player, for good. Only the low four bits of
    // `Channel` are kept, so every message it sends is well formed.
    TMidiTick(platform::MidiOutSystem &devices, int DeviceId, uint8_t Note, uint8_t Channel, uint8_t AccentNote = 0);
    // Destroy: closes the device at once, without silencing it first.
    ~TMidiTick();
    TMidiTick(const TMidiTick &) = delete;
    TMidiTick &operator=(const TMidiTick &) = delete;

    // Keys below 35 play as 35, above 81 as 81.
    void SetNote(uint8_t key);
    // The accented beat's key, kept in range as the beat's; its patch is
    // asked for together with the beat's, so that the device keeps both.
    void SetAccentNote(uint8_t key);
    // A note-on at velocity 127 and its note-off right after, belonging to
    // the beat's instant `instantNs` (negative: at once).
    void Play(int64_t instantNs);
    // As Play, with the accent's key when `accent` (the beat's key when the
    // player has none), at `volume` percent: a device mixed into our own
    // stream keeps velocity 127, the stream's gain making it quieter; any
    // other gets VolumeVelocity. Note-offs keep velocity 127.
    // Returns when the note will be heard, or -1 when it plays at once or
    // not at all.
    int64_t Play(int64_t instantNs, bool accent, int volume);
    // A click between two beats: the beat's key at SubdivisionVelocity of
    // what a beat at `volume` would have, belonging to `instantNs`.
    void PlaySubdivision(int64_t instantNs, int volume);
    // Whether the device plays what it is sent at the message's instant, in
    // our own stream; otherwise it plays it as soon as it gets it.
    bool MixedInStream() const { return Handle && Handle->MixedInStream(); }
    bool IsOpen() const { return Handle != nullptr; }

    std::unique_ptr<platform::MidiOutPort> Handle; // null when opening failed
    uint8_t Channel = 0;
    int DeviceId = -1;
    uint8_t Note = 0;
    uint8_t AccentNote = 0; // 0: no accent sound of its own
};
