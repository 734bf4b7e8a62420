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
    // Both here, on the loader's thread: the beat never waits for a resampling.
    decoded->atRate = std::make_unique<AudioSample>(Pitched(decoded->original, AudioOut::RequestedRate, false));
    decoded->accentAtRate = std::make_unique<AudioSample>(Pitched(decoded->original, AudioOut::RequestedRate, true));
    return decoded;
}

AudioSample BellSound::Pitched(const AudioSample &original, unsigned rate, bool accent)
{
    AudioSample sample;
    // A fifth up is 3/2 the frequency: the file read as if recorded at 3/2 its rate.
    sample.frames = accent ? Resample(original.frames, 3 * original.rate, 2 * rate)
                           : Resample(original.frames, original.rate, rate);
    sample.rate = rate;
    return sample;
}

const AudioSample *BellSound::BellAt(unsigned rate, bool accent)
{
    Decoded *decoded = loader_.Get();
    if (decoded && decoded->atRate) {
        resampled_.push_back(std::move(decoded->atRate));
        accents_.push_back(std::move(decoded->accentAtRate));
    }
    auto &versions = accent ? accents_ : resampled_;
    for (const auto &sample : versions) {
        if (sample->rate == rate)
            return sample.get();
    }
    if (!decoded)
        return nullptr;
    // The stream opened at another rate than asked for: once, from the file's.
    versions.push_back(std::make_unique<AudioSample>(Pitched(decoded->original, rate, accent)));
    return versions.back().get();
}

int64_t BellSound::MessageBeep(int64_t instantNs)
{
    return Beep(instantNs, false);
}

int64_t BellSound::AccentBeep(int64_t instantNs)
{
    return Beep(instantNs, true);
}

int64_t BellSound::Beep(int64_t instantNs, bool accent)
{
    // Never waits for the decoder: until it is done, the display's bell.
    if (!loader_.Done()) {
        fallback_();
        return AudioOut::Asap;
    }
    if (!loader_.Get() && !told_) {
        qInfo("System sound: no bell to play from the sound theme; using the display's bell");
        told_ = true;
    }
    // Before the stream first opens, the rate it is asked to run at.
    const unsigned rate = out_.SampleRate();
    const AudioSample *bell = BellAt(rate ? rate : AudioOut::RequestedRate, accent);
    if (!bell || !out_.PostSample(bell, 1.0f, instantNs)) {
        fallback_();
        return AudioOut::Asap;
    }
    return out_.HeardAt(instantNs);
}

} // namespace platform
