#pragma once
// The beat plan: what sounds on each beat since the last restart, and how.
// It knows no widget and no clock; the main window asks it and shows it.

#include <cstdint>

// Sound type as the option buttons show it.
enum TSoundType : int { stNoSound = 0, stSystemBeep = 1, stMidi = 2 };

// How loud a beat sounds: the accent's sound, the beat's own, softer, or not
// at all. Soft is for bars whose beats have levels of their own.
enum class TBeatLevel { Strong, Normal, Soft, Silent };

// The sound settings a beat follows, handed over as a value whenever they
// change (start-up, and each time the sound settings dialog closes).
struct TBeatSettings {
    int soundType = stNoSound; // none until the dialog gives its settings
    bool accent = false;       // the bar's first beat sounds the accent
    uint8_t accentNote = 0;    // its key, for a MIDI player made with it
    int volume = 100;          // 0 to 100 %
    int subdivision = 1;       // clicks per beat, the beat's own included
    int trainerStep = 0;       // BPM added by the trainer; 0: off
    int trainerBars = 4;       // whole bars between its steps
    int trainerTop = 120;      // a tempo it never passes

    bool operator==(const TBeatSettings &o) const;
    bool operator!=(const TBeatSettings &o) const { return !(*this == o); }
};

// One beat as the window shows and sounds it.
struct TBeat {
    int light = 0;    // the light it concerns, 0 to 3
    bool lit = true;  // whether that light turns red; in "1/1" every other beat turns it white
    bool first = false; // the bar's first beat
    TBeatLevel level = TBeatLevel::Normal;
    int clicks = 1;   // clicks from it to the next beat, itself included; 1 when it is silent
    int tempo = 0;    // the tempo it is played at: when the trainer steps on it, the new one
    bool stepsTempo = false;
};

class TBeatPlan {
public:
    void Configure(const TBeatSettings &settings) { settings_ = settings; }
    const TBeatSettings &Settings() const { return settings_; }
    // The bar pattern, 0 ("1/1") to 3 ("4/4"); a new one begins the bar afresh.
    void SetPattern(int pattern);
    int Pattern() const { return pattern_; }
    int BeatsPerBar() const { return pattern_ + 1; }
    // Muted beats are silent; their lights go on.
    void SetMuted(bool muted) { muted_ = muted; }
    bool Muted() const { return muted_; }

    // The next beat is beat 0: the first of a bar, and the trainer counts
    // its bars from it (Start, Stop, a new pattern).
    void Restart() { next_ = 0; }
    // Beat k since the last restart, `tempo` being the tempo before it.
    TBeat Beat(int64_t k, int tempo) const;
    // The beat the next tick plays.
    int64_t Next() const { return next_; }
    void Advance() { ++next_; }

private:
    TBeatLevel LevelOf(const TBeat &beat) const;
    int TempoAt(int64_t k, int tempo) const;

    TBeatSettings settings_;
    int pattern_ = 3;
    bool muted_ = false;
    int64_t next_ = 0;
};
