#include "platform/audio/Bell.h"

#include "platform/audio/BellTheme.h"
#include "platform/audio/SoundFile.h"
#include "platform/settings/XdgDirs.h"

namespace platform {

BellSound::BellSound(AudioOut &out, std::function<void()> fallback, QString path)
    : out_(out), fallback_(std::move(fallback)),
      loader_("System sound", [path = std::move(path)] { return Decode(path); })
{
}

std::unique_ptr<BellSound::Decoded> BellSound::Decode(QString path)
{
    if (path.isEmpty()) {
        const QStringList dirs = XdgDataDirs();
        path = FindBellSound(SoundThemes(UserSoundTheme(XdgConfigHome()), dirs), dirs);
    }
    auto decoded = std::make_unique<Decoded>();
    if (path.isEmpty())
        return nullptr;
    if (!DecodeSound(path, 0, decoded->original)) {
        qWarning("System sound: %s cannot be played (unreadable, or its rate or channels out of bounds)",
                 qPrintable(path));
        return nullptr;
    }
    decoded->atRate = std::make_unique<AudioSample>();
    decoded->atRate->frames = Resample(decoded->original.frames, decoded->original.rate, AudioOut::RequestedRate);
    decoded->atRate->rate = AudioOut::RequestedRate;
    return decoded;
}

const AudioSample *BellSound::BellAt(unsigned rate)
{
    Decoded *decoded = loader_.Get();
    if (decoded && decoded->atRate)
        resampled_.push_back(std::move(decoded->atRate));
    for (const auto &sample : resampled_) {
        if (sample->rate == rate)
            return sample.get();
    }
    if (!decoded)
        return nullptr;
    // The stream opened at another rate than asked for: once, from the file's.
    auto sample = std::make_unique<AudioSample>();
    sample->frames = Resample(decoded->original.frames, decoded->original.rate, rate);
    sample->rate = rate;
    resampled_.push_back(std::move(sample));
    return resampled_.back().get();
}

void BellSound::MessageBeep(int64_t instantNs)
{
    // Never waits for the decoder: until it is done, the display's bell.
    if (!loader_.Done()) {
        fallback_();
        return;
    }
    if (!loader_.Get() && !told_) {
        qInfo("System sound: no bell to play from the sound theme; using the display's bell");
        told_ = true;
    }
    // Before the stream first opens, the rate it is asked to run at.
    const unsigned rate = out_.SampleRate();
    const AudioSample *bell = BellAt(rate ? rate : AudioOut::RequestedRate);
    if (!bell || !out_.PostSample(bell, 1.0f, instantNs))
        fallback_();
}

} // namespace platform
