#include "Midi.h"

#include <array>

TMidiTick::TMidiTick(platform::MidiOutSystem &devices, int DeviceId, uint8_t Note, uint8_t Channel)
    // A channel above 15 ORed into the status byte would turn a note-off
    // into a note-on (16) or into another message altogether.
    : Channel(Channel & 0x0F), DeviceId(DeviceId)
{
    Handle = devices.Open(DeviceId);
    SetNote(Note);
}

TMidiTick::~TMidiTick()
{
    Handle.reset();
}

void TMidiTick::SetNote(uint8_t key)
{
    if (key < 35)
        key = 35;
    else if (key > 81)
        key = 81;
    if (key == Note)
        return;
    Note = key;
    if (Handle) {
        std::array<uint16_t, 128> keys{};
        keys[Note] = uint16_t(1u << Channel);
        Handle->CacheDrumPatches(0, keys, platform::MIDI_CACHE_BESTFIT);
    }
}

void TMidiTick::Play(int64_t instantNs)
{
    if (!Handle)
        return;
    const uint32_t m = (uint32_t(Note) << 8) | 0x7F0000u | Channel;
    Handle->ShortMsg(m | 0x90, instantNs);
    Handle->ShortMsg(m | 0x80, instantNs);
}
