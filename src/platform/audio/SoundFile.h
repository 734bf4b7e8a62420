#pragma once
// Sound files decoded for the audio output.

#include "platform/audio/AudioOut.h"

#include <QString>

#include <cstddef>
#include <vector>

namespace platform {

// What a sound file may be. A system sound is short; a file is read only up
// to these bounds, whatever its header claims.
constexpr unsigned MinSoundRate = 8000;
constexpr unsigned MaxSoundRate = 384000;
constexpr int MaxSoundChannels = 8;           // mixed down to stereo
constexpr size_t MaxSoundSeconds = 5;         // of audio at the file's own rate
constexpr size_t MaxSoundSamples = 1u << 20;  // read, and kept as stereo: 4 MiB each

// Reads a sound file as interleaved stereo at `rate` (0: the file's), its
// samples finite and within full scale. False when it cannot, or when its
// rate or channel count is out of bounds; a longer sound is cut short.
bool DecodeSound(const QString &path, unsigned rate, AudioSample &sample);
// Interleaved stereo from one rate to another (cubic interpolation), within full scale.
std::vector<float> Resample(const std::vector<float> &stereo, unsigned from, unsigned to);

} // namespace platform
