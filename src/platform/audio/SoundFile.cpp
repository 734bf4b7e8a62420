#include "platform/audio/SoundFile.h"

#include <sndfile.h>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <memory>

namespace platform {

namespace {

// Full scale; NaN is silence. A float file may hold anything, and a sample
// past full scale is a burst at the speaker on every beat.
float Clean(float v)
{
    return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
}

// Closes the file on every way out, exceptions included.
struct SoundFileCloser {
    void operator()(SNDFILE *file) const { sf_close(file); }
};

} // namespace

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
            // Catmull-Rom through the four nearest frames. It overshoots
            // next to a step, so the result is brought back to full scale.
            const float y0 = at(k - 1, side), y1 = at(k, side), y2 = at(k + 1, side), y3 = at(k + 2, side);
            const float a = -0.5f * y0 + 1.5f * y1 - 1.5f * y2 + 0.5f * y3;
            const float b = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
            const float c = -0.5f * y0 + 0.5f * y2;
            out[size_t(i) * 2 + side] = Clean(((a * t + b) * t + c) * t + y1);
        }
    }
    return out;
}

bool DecodeSound(const QString &path, unsigned rate, AudioSample &sample)
{
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(QFile::encodeName(path).constData(), SFM_READ, &info));
    if (!file)
        return false;
    // Only the rate and the channel count are taken from the header, and only
    // within bounds; its length is never trusted: the file is read in chunks
    // until it ends or the sound is long enough.
    if (info.samplerate < int(MinSoundRate) || info.samplerate > int(MaxSoundRate) || info.channels < 1
        || info.channels > MaxSoundChannels)
        return false;
    const auto channels = size_t(info.channels);
    const size_t maxFrames =
        std::min(size_t(info.samplerate) * MaxSoundSeconds, MaxSoundSamples / std::max<size_t>(channels, 2));

    std::vector<float> stereo;
    std::vector<float> chunk(4096 * channels);
    while (stereo.size() / 2 < maxFrames) {
        const size_t want = std::min<size_t>(4096, maxFrames - stereo.size() / 2);
        const sf_count_t got = sf_readf_float(file.get(), chunk.data(), sf_count_t(want));
        if (got <= 0)
            break;
        for (size_t i = 0; i < size_t(got); ++i) {
            const float *in = &chunk[i * channels];
            float left = in[0], right = channels > 1 ? in[1] : in[0];
            if (channels > 2) {
                // The rest (centre, surround, bass) goes equally to both sides,
                // averaged so that the mix stays within full scale.
                float rest = 0;
                for (size_t c = 2; c < channels; ++c)
                    rest += Clean(in[c]);
                left = (Clean(left) + rest) / float(channels - 1);
                right = (Clean(right) + rest) / float(channels - 1);
            }
            stereo.push_back(Clean(left));
            stereo.push_back(Clean(right));
        }
    }
    if (stereo.empty())
        return false;
    const unsigned to = rate ? rate : unsigned(info.samplerate);
    sample.frames = Resample(stereo, unsigned(info.samplerate), to);
    sample.rate = to;
    return true;
}

} // namespace platform
