#pragma once
// The system's default sound. On a Linux desktop that is the sound theme's
// bell, played through the program's audio output on the beat's instant like
// the synthesiser's notes; the display's bell where that cannot be had.

#include "platform/AudioOut.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class SystemSound {
public:
    virtual ~SystemSound();
    virtual void MessageBeep() = 0;
};

// Plays the installed system sound (the real one unless a test installed another).
void MessageBeep();
// Installs `sound` (not owned; null restores the real one); returns the previous.
SystemSound *SetSystemSound(SystemSound *sound);
// Has the real sound find and decode the bell now, on a background thread,
// so that the first beep does not wait for it.
void PrepareSystemSound();

// The user's sound theme from GTK's settings.ini under `configHome`, if it
// names one plainly; else empty.
QString UserSoundTheme(const QString &configHome);
// The themes to look in: the user's, those it inherits, then freedesktop.
QStringList SoundThemes(const QString &userTheme, const QStringList &dataDirs);
// The first bell sound file of those themes in those data folders, or empty.
QString FindBellSound(const QStringList &themes, const QStringList &dataDirs);

// Reads a sound file as interleaved stereo at `rate` (0: the file's). False when it cannot.
bool DecodeSound(const QString &path, unsigned rate, AudioSample &sample);
// Interleaved stereo from one rate to another (cubic interpolation).
std::vector<float> Resample(const std::vector<float> &stereo, unsigned from, unsigned to);

// The real system sound: the theme's bell through an audio output, starting
// at the beat's instant plus the output's latency.
class BellSound final : public SystemSound {
public:
    // `out` null plays through Audio(); `fallback` is called where no bell or
    // no output can be had (the display's bell).
    explicit BellSound(AudioOut *out = nullptr, std::function<void()> fallback = {});
    ~BellSound() override;
    // Finds and decodes the bell on a background thread, once; `path` empty
    // looks for the theme's bell.
    void Prepare(const QString &path = QString());
    void MessageBeep() override;
    // The bell as last played (at the output's rate); null before, or without one.
    const AudioSample *Sample() const { return current_; }

private:
    const AudioSample *BellAt(unsigned rate);

    AudioOut *out_;
    std::function<void()> fallback_;
    std::thread loader_;
    std::mutex lock_;
    std::condition_variable loadedChanged_;
    bool loaded_ = false;                 // guarded by lock_
    std::unique_ptr<AudioSample> original_; // at the file's rate; guarded by lock_ until loaded_
    std::unique_ptr<AudioSample> decoded_;  // at the rate asked for; guarded by lock_ until loaded_
    bool ready_ = false;                   // UI thread from here on
    bool prepared_ = false;
    // Every version ever played stays: the output may still be mixing it.
    std::vector<std::unique_ptr<AudioSample>> resampled_;
    const AudioSample *current_ = nullptr;
};

} // namespace platform
