#pragma once
// The output ports of the ALSA sequencer (hardware synths, USB interfaces,
// software synths already running), reached through RtMidi.

#include "platform/midi/MidiOut.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The ports are listed once, at first use, and keep their indices for the
// life of the source; -1 opens the first. Without a usable sequencer device
// node the list is empty, and nothing is printed or thrown.
std::unique_ptr<MidiOutSystem> MakeAlsaSource(const std::string &sequencerNode = "/dev/snd/seq");

namespace alsa {

// "Client:Port 20:0" as RtMidi names a port, shown without its address.
QString DisplayName(const std::string &portName);
// Where the port listed as `name` at `index` is now: the same index while the
// name there matches, else wherever the name went; -1 when it is gone.
int FindPort(const std::vector<std::string> &ports, int index, const std::string &name);
// The bytes a short message with this status byte has; 0 for a byte that
// starts no short message (data bytes, system exclusive, undefined ones).
int ShortMessageLength(uint8_t status);

} // namespace alsa
} // namespace platform
