#pragma once
// The built-in synth as the program keeps it: the first installed GM
// SoundFont that loads, read in the background and attached to the audio
// output once ready. Until then (or when none loads) its notes are silent.

#include "platform/audio/AudioOut.h"
#include "platform/audio/GmSynth.h"
#include "platform/audio/Loader.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

class BuiltInSynth {
public:
    // Starts loading the first of `soundFonts` that loads (see FindSoundFonts).
    BuiltInSynth(AudioOut &out, QStringList soundFonts);
    // Joins the loader and lets go of the output before the synth goes.
    ~BuiltInSynth();
    BuiltInSynth(const BuiltInSynth &) = delete;
    BuiltInSynth &operator=(const BuiltInSynth &) = delete;

    // Whether any SoundFont was found to try.
    bool Found() const { return !soundFonts_.isEmpty(); }
    // "GM Synth (<SoundFont>)": the one loaded, or while loading the first to
    // be tried; short enough for the dialog's list.
    QString Name() const;
    // The synth once loaded; null while loading or when no SoundFont loads.
    GmSynth *Synth() const;
    // How long the load took, in ms; negative until it has ended.
    double LoadMs() const;
    // Any thread: the drum keys (bit n of keys[k]: key k on channel n) a
    // player will ask for, so that their first beat sounds as the rest.
    void KeepReady(const std::array<uint16_t, 128> &keys) { ready_.Set(keys); }
    // For tests and benchmarks: waits for the load to end.
    bool WaitLoaded(int timeoutMs) const { return loader_.Wait(timeoutMs); }

    static QString NameFor(const QString &soundFont);

private:
    struct Loaded {
        std::unique_ptr<GmSynth> synth;
        QString path;
        double ms = -1;
    };
    std::unique_ptr<Loaded> Load() const;

    AudioOut &out_;
    const QStringList soundFonts_;
    ReadyKeys ready_;
    Loader<Loaded> loader_; // last: its thread reads the members above
};

} // namespace platform
