#include "platform/audio/Bell.h"

#include "platform/audio/BellTheme.h"
#include "platform/audio/SoundFile.h"
#include "platform/settings/XdgDirs.h"

namespace platform {

namespace {

// The rate the stream runs at, or before it first opens, the one it is asked for.
unsigned StreamRate(const AudioOut &out)
{
    const unsigned rate = out.SampleRate();
    return rate ? rate : AudioOut::RequestedRate;
}

} // namespace

BellSound::BellSound(AudioOut &out, std::function<void()> fallback, QString path)
    : out_(out), fallback_(std::move(fallback)), loadingRate_(StreamRate(out)),
      loader_(std::make_unique<Loader<Bells>>(
          "System sound", [path = std::move(path), rate = loadingRate_] { return Decode(path, rate); }))
{
}

std::unique_ptr<BellSound::Bells> BellSound::Decode(const QString &given, unsigned rate)
{
    QString path = given;
    if (path.isEmpty()) {
        const QStringList dirs = XdgDataDirs();
        path = FindBellSound(SoundThemes(UserSoundTheme(XdgConfigHome()), dirs), dirs);
    }
    if (path.isEmpty())
        return nullptr;
    auto original = std::make_shared<AudioSample>();
    if (!DecodeSound(path, 0, *original)) {
        qWarning("System sound: %s cannot be played (unreadable, or its rate or channels out of bounds)",
                 qPrintable(path));
        return nullptr;
    }
    return AtRate(std::move(original), rate);
}

std::unique_ptr<BellSound::Bells> BellSound::AtRate(std::shared_ptr<const AudioSample> original, unsigned rate)
{
    auto bells = std::make_unique<Bells>();
    bells->plain = std::make_unique<AudioSample>(Pitched(*original, rate, false));
    bells->accent = std::make_unique<AudioSample>(Pitched(*original, rate, true));
    bells->original = std::move(original);
    return bells;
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

void BellSound::Refresh()
{
    if (loadingRate_ != 0 && loader_->Done()) {
        if (Bells *bells = loader_->Get()) {
            original_ = bells->original;
            plain_ = bells->plain.get();
            accent_ = bells->accent.get();
            played_.push_back(std::move(bells->plain));
            played_.push_back(std::move(bells->accent));
        } else if (original_) {
            failedRate_ = loadingRate_;
        }
        loadingRate_ = 0;
    }
    // A stream that opened at another rate: its bell is made in the
    // background, and until it is ready the one there is plays.
    const unsigned rate = StreamRate(out_);
    if (loadingRate_ != 0 || !original_ || (plain_ && plain_->rate == rate) || rate == failedRate_)
        return;
    // The finished loader's thread has ended, so this join does not wait for it.
    loader_ = std::make_unique<Loader<Bells>>("System sound", [original = original_, rate] {
        return AtRate(original, rate);
    });
    loadingRate_ = rate;
}

int64_t BellSound::MessageBeep(int64_t instantNs)
{
    return Beep(instantNs, false);
}

int64_t BellSound::AccentBeep(int64_t instantNs)
{
    return Beep(instantNs, true);
}

void BellSound::SubdivisionBeep(int64_t instantNs)
{
    // Only through the stream, at its instant: the display's bell cannot be placed.
    Refresh();
    if (plain_)
        out_.PostSample(plain_, SubdivisionGain, instantNs);
}

bool BellSound::MixedInStream()
{
    Refresh();
    return plain_ != nullptr;
}

int64_t BellSound::Beep(int64_t instantNs, bool accent)
{
    // Never waits for a loader: until the bell is there, the display's bell.
    Refresh();
    if (!original_ && loadingRate_ == 0 && !told_) {
        qInfo("System sound: no bell to play from the sound theme; using the display's bell");
        told_ = true;
    }
    const AudioSample *bell = accent ? accent_ : plain_;
    if (!bell || !out_.PostSample(bell, 1.0f, instantNs)) {
        fallback_();
        return AudioOut::Asap;
    }
    return out_.HeardAt(instantNs);
}

} // namespace platform
