#pragma once
// Sound files decoded for the audio output.

#include "platform/audio/AudioOut.h"

#include <QString>

#include <vector>

namespace platform {

// Reads a sound file as interleaved stereo at `rate` (0: the file's). False when it cannot.
bool DecodeSound(const QString &path, unsigned rate, AudioSample &sample);
// Interleaved stereo from one rate to another (cubic interpolation).
std::vector<float> Resample(const std::vector<float> &stereo, unsigned from, unsigned to);

} // namespace platform
