#pragma once
// The system's default sound. On a Linux desktop that is the sound theme's
// bell, played through the program's audio output on the beat's instant like
// the synthesiser's notes; the display's bell where that cannot be had.

#include "platform/audio/AudioOut.h"
#include "platform/audio/Loader.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

class SystemSound {
public:
    virtual ~SystemSound() = default;
    // `instantNs` is the beat's instant the sound belongs to; AudioOut::Asap
    // plays it at once. Returns when it will be heard (NowNs), or Asap when
    // it plays at once or not at all.
    virtual int64_t MessageBeep(int64_t instantNs) = 0;
    // The same sound for the accented beat: a fifth higher where it can be
    // pitched, the same sound where it cannot.
    virtual int64_t AccentBeep(int64_t instantNs) = 0;
    // A click between two beats: the beat's sound SubdivisionGain as loud,
    // at `instantNs`, which may lie ahead. Where it cannot be placed so, it
    // is not heard: a bell rung now would double the beat.
    virtual void SubdivisionBeep(int64_t instantNs) = 0;
    // Whether a beep is played at its instant, in the program's own stream,
    // so that it can be sent ahead; otherwise it sounds as soon as it is
    // asked for. May change as the sound becomes ready.
    virtual bool MixedInStream() = 0;
};

// A subdivision's click is 10 dB below the beat: 10^(-10/20) in amplitude.
constexpr float SubdivisionGain = 0.31622777f;

// The theme's bell through the audio output, starting at the beat's instant
// plus the output's latency; the accent is the bell played 3/2 as fast.
// Decoding and resampling happen on loader threads, never on the beat's.
class BellSound final : public SystemSound {
public:
    // Finds and decodes the bell in the background: `path`, or when empty
    // the sound theme's. Until it is ready, and where no bell or no output
    // can be had, `fallback` sounds instead (the display's bell).
    BellSound(AudioOut &out, std::function<void()> fallback, QString path = QString());
    int64_t MessageBeep(int64_t instantNs) override;
    int64_t AccentBeep(int64_t instantNs) override;
    void SubdivisionBeep(int64_t instantNs) override;
    // Once the bell is decoded; before, the display's bell sounds at once.
    bool MixedInStream() override;
    // For tests and benchmarks: waits for the bell to be decoded, or
    // resampled for a new rate, whichever is under way.
    bool WaitLoaded(int timeoutMs) const { return loader_->Wait(timeoutMs); }

private:
    // The bell and its accent at one rate, with the file's own sound to
    // make others from.
    struct Bells {
        std::shared_ptr<const AudioSample> original;
        std::unique_ptr<AudioSample> plain;
        std::unique_ptr<AudioSample> accent;
    };
    static std::unique_ptr<Bells> Decode(const QString &path, unsigned rate);
    static std::unique_ptr<Bells> AtRate(std::shared_ptr<const AudioSample> original, unsigned rate);
    // The bell, or its accent, at `rate`.
    static AudioSample Pitched(const AudioSample &original, unsigned rate, bool accent);
    // Takes what a finished loader made; starts one for the stream's rate
    // when what there is was made for another.
    void Refresh();
    int64_t Beep(int64_t instantNs, bool accent);

    AudioOut &out_;
    std::function<void()> fallback_;
    bool told_ = false; // UI thread
    // UI thread, all of them. Every version ever played stays: the output
    // may still be mixing it.
    std::vector<std::unique_ptr<AudioSample>> played_;
    std::shared_ptr<const AudioSample> original_;
    const AudioSample *plain_ = nullptr;
    const AudioSample *accent_ = nullptr;
    unsigned failedRate_ = 0; // a rate its loader failed at, not tried again
    unsigned loadingRate_ = 0;
    std::unique_ptr<Loader<Bells>> loader_; // last: its thread starts once the rest is ready
};

} // namespace platform
