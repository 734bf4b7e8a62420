#pragma once
// The percussion sounds the beat can be played with, in the order the sound
// list shows them; the settings keep a position in this order.

#include <QString>

#include <array>
#include <cstdint>

// Each entry: the two-digit General MIDI percussion key, a space, the name.
extern const std::array<const char *, 47> PercussionSounds;

// The key of the entry at `pos` (35 to 81), or 0 when there is no such entry.
uint8_t PercussionKey(int pos);
// The name of the entry at `pos`, as the sound list shows it; empty when
// there is no such entry.
QString PercussionName(int pos);
