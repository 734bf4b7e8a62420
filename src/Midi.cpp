/*
 * Turns a 0 to 100 % volume into a stream gain or a note-on velocity, and plays beats and clicks
 * on one MIDI device. The constructor opens the device and asks it to cache the drum patches for
 * the player's keys. SetNote and SetAccentNote keep keys in range and re-cache. Play and
 * PlaySubdivision each pack a note-on and its note-off for the same instant, and stay silent when
 * the device did not open.
 */
#include "Midi.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

uint8_t InRange(uint8_t key)
{
    return std::clamp<uint8_t>(key, 35, 81);
}

} // namespace

float VolumeGain(int percent)
{
    return float(std::clamp(percent, 0, 100)) / 100.0f;
}

uint8_t VolumeVelocity(int percent)
{
    // Adding 50 before dividing rounds to nearest: 50 % gives (6350 + 50) / 100 = 64, and 1 %
    // gives 177 / 100 = 1.
    return uint8_t((127 * std::clamp(percent, 0, 100) + 50) / 100);
}

uint8_t SubdivisionVelocity(uint8_t beatVelocity)
{
    if (beatVelocity == 0)
        return 0;
    // 10^(-10/40): a quarter of the 40 dB the curve spans per decade.
    return uint8_t(std::max(1L, std::lround(beatVelocity * 0.56234133)));
}

TMidiTick::TMidiTick(platform::MidiOutSystem &devices, int DeviceId, uint8_t Note, uint8_t Channel,
                     uint8_t AccentNote)
    // A channel above 15 ORed into the status byte would turn a note-off
    // into a note-on (16) or into another message altogether.
    : Channel(Channel & 0x0F), DeviceId(DeviceId)
{
    Handle = devices.Open(DeviceId);
    SetNote(Note);
    if (AccentNote != 0)
        SetAccentNote(AccentNote);
}

TMidiTick::~TMidiTick()
{
    Handle.reset();
}

void TMidiTick::SetNote(uint8_t key)
{
    key = InRange(key);
    if (key == Note)
        return;
    Note = key;
    if (Handle) {
        std::array<uint16_t, 128> keys{};
        // Each entry is a bit mask of channels for that key; only this key's bit for Channel is
        // set.
        keys[Note] = uint16_t(1u << Channel);
        Handle->CacheDrumPatches(0, keys, platform::MIDI_CACHE_BESTFIT);
    }
}

void TMidiTick::SetAccentNote(uint8_t key)
{
    key = InRange(key);
    if (key == AccentNote)
        return;
    AccentNote = key;
    if (Handle) {
        std::array<uint16_t, 128> keys{};
        keys[Note] = uint16_t(1u << Channel);
        keys[AccentNote] = uint16_t(1u << Channel);
        Handle->CacheDrumPatches(0, keys, platform::MIDI_CACHE_BESTFIT);
    }
}

void TMidiTick::Play(int64_t instantNs)
{
    Play(instantNs, false, 100);
}

int64_t TMidiTick::Play(int64_t instantNs, bool accent, int volume)
{
    if (!Handle)
        return -1;
    const uint8_t velocity = Handle->MixedInStream() ? 0x7F : VolumeVelocity(volume);
    if (velocity == 0)
        return -1;
    const uint8_t key = accent && AccentNote != 0 ? AccentNote : Note;
    // The key goes in bits 8 to 15 and the channel in the status byte's low nibble; the velocity
    // goes in bits 16 to 23.
    const uint32_t m = (uint32_t(key) << 8) | Channel;
    const int64_t heard = Handle->ShortMsg(m | uint32_t(velocity) << 16 | 0x90, instantNs);
    Handle->ShortMsg(m | 0x7F0000u | 0x80, instantNs);
    return heard;
}

void TMidiTick::PlaySubdivision(int64_t instantNs, int volume)
{
    if (!Handle)
        return;
    const uint8_t velocity = SubdivisionVelocity(Handle->MixedInStream() ? 0x7F : VolumeVelocity(volume));
    if (velocity == 0)
        return;
    const uint32_t m = (uint32_t(Note) << 8) | Channel;
    Handle->ShortMsg(m | uint32_t(velocity) << 16 | 0x90, instantNs);
    Handle->ShortMsg(m | 0x7F0000u | 0x80, instantNs);
}
