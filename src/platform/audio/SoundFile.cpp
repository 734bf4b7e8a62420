#include "platform/audio/SoundFile.h"

#include <sndfile.h>

#include <QFile>

#include <algorithm>
#include <cmath>

namespace platform {

std::vector<float> Resample(const std::vector<float> &stereo, unsigned from, unsigned to)
{
    const int64_t frames = int64_t(stereo.size() / 2);
    if (from == to || frames == 0 || from == 0 || to == 0)
        return stereo;
    const int64_t outFrames = (frames - 1) * int64_t(to) / int64_t(from) + 1;
    std::vector<float> out(size_t(outFrames) * 2);
    auto at = [&](int64_t i, int side) { return stereo[size_t(std::clamp<int64_t>(i, 0, frames - 1)) * 2 + side]; };
    for (int64_t i = 0; i < outFrames; ++i) {
        // Exact integer position, so that long sounds do not drift.
        const int64_t num = i * int64_t(from);
        const int64_t k = num / int64_t(to);
        const float t = float(num % int64_t(to)) / float(to);
        for (int side = 0; side < 2; ++side) {
            // Catmull-Rom through the four nearest frames.
            const float y0 = at(k - 1, side), y1 = at(k, side), y2 = at(k + 1, side), y3 = at(k + 2, side);
            const float a = -0.5f * y0 + 1.5f * y1 - 1.5f * y2 + 0.5f * y3;
            const float b = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
            const float c = -0.5f * y0 + 0.5f * y2;
            out[size_t(i) * 2 + side] = ((a * t + b) * t + c) * t + y1;
        }
    }
    return out;
}

bool DecodeSound(const QString &path, unsigned rate, AudioSample &sample)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return false;
    // A system sound is short; a long file is not one.
    const bool plausible = info.channels > 0 && info.samplerate > 0 && info.frames > 0
                           && info.frames <= sf_count_t(info.samplerate) * 30;
    std::vector<float> raw;
    if (plausible) {
        raw.resize(size_t(info.frames) * size_t(info.channels));
        raw.resize(size_t(sf_readf_float(file, raw.data(), info.frames)) * size_t(info.channels));
    }
    sf_close(file);
    if (raw.empty())
        return false;
    const size_t frames = raw.size() / size_t(info.channels);
    std::vector<float> stereo(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const float *in = &raw[i * size_t(info.channels)];
        stereo[2 * i] = in[0];
        stereo[2 * i + 1] = info.channels > 1 ? in[1] : in[0];
    }
    const unsigned to = rate ? rate : unsigned(info.samplerate);
    sample.frames = Resample(stereo, unsigned(info.samplerate), to);
    sample.rate = to;
    return true;
}

} // namespace platform
