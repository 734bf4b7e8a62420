#pragma once
// The beat plan: what sounds on each beat since the last restart, and how.
// It knows no widget and no clock; the main window asks it and shows it.

#include <array>
#include <cstdint>
#include <string>

// Sound type as the option buttons show it.
enum TSoundType : int { stNoSound = 0, stSystemBeep = 1, stMidi = 2 };

// How loud a beat sounds: the accent's sound, the beat's own, 10 dB down
// (as the clicks between beats), or not at all.
enum class TBeatLevel { Strong, Normal, Soft, Silent };

// The bar patterns in the order of the window's list: "1/1" to "4/4", then
// "5/4", "6/8", "7/8", "9/8" and "12/8".
constexpr int PatternCount = 9;
constexpr int MaxBeatsPerBar = 12;

// The sound settings a beat follows, handed over as a value whenever they
// change (start-up, and each time the sound settings dialog closes).
struct TBeatSettings {
    int soundType = stNoSound; // none until the dialog gives its settings
    bool accent = false;       // group starts sound the accent unless levels say otherwise
    uint8_t accentNote = 0;    // its key, for a MIDI player made with it
    int volume = 100;          // 0 to 100 %
    int subdivision = 1;       // clicks per beat, the beat's own included
    int trainerStep = 0;       // BPM added by the trainer; 0: off
    int trainerBars = 4;       // whole bars between its steps
    int trainerTop = 120;      // a tempo it never passes
    // Per pattern, a digit a beat: 0 silent, 1 soft, 2 normal, 3 strong.
    // Empty, or not fitting its pattern: the default that `accent` gives.
    std::array<std::string, PatternCount> levels;
    bool countIn = false;      // one bar of accents after Start before the beat
    int stopAfter = 0;         // minutes from Start to a stop of its own; 0: off

    bool operator==(const TBeatSettings &o) const;
    bool operator!=(const TBeatSettings &o) const { return !(*this == o); }
};

// One beat as the window shows and sounds it.
struct TBeat {
    int light = 0;    // the light it concerns, from 0
    bool lit = true;  // whether that light turns red; in "1/1" every other beat turns it white
    bool first = false; // the bar's first beat
    TBeatLevel level = TBeatLevel::Normal;
    int clicks = 1;   // clicks from it to the next beat, itself included; 1 when it is silent
    int tempo = 0;    // the tempo it is played at: when the trainer steps on it, the new one
    bool stepsTempo = false;
    bool countIn = false; // a beat of the bar counted in before the beat begins
};

class TBeatPlan {
public:
    void Configure(const TBeatSettings &settings) { settings_ = settings; }
    const TBeatSettings &Settings() const { return settings_; }
    // The bar pattern, 0 ("1/1") to PatternCount - 1 ("12/8"); a new one
    // begins the bar afresh, a count-in under way counting the new bar.
    void SetPattern(int pattern);
    int Pattern() const { return pattern_; }
    int BeatsPerBar() const { return BeatsPerBar(pattern_); }
    static int BeatsPerBar(int pattern);
    // Whether beat `index` of the pattern's bar begins a group (6/8: 1 and 4;
    // 7/8 as 2+2+3); the first beat always does.
    static bool GroupStart(int pattern, int index);
    // Whether the pattern's bar has more than one group.
    static bool Compound(int pattern);
    // The levels a pattern has when none are set: strong on each group
    // start when `accent`, normal elsewhere.
    static std::string DefaultLevels(int pattern, bool accent);
    // A digit 0 to 3 for each beat of the pattern's bar, and nothing else.
    static bool FitsPattern(int pattern, const std::string &levels);
    // The levels in force for `pattern`: the settings', or the default.
    std::string LevelsOf(int pattern) const;
    // Whether any beat may sound the accent, so that a player caches its sound.
    bool UsesAccent() const;
    // Muted beats are silent; their lights go on.
    void SetMuted(bool muted) { muted_ = muted; }
    bool Muted() const { return muted_; }

    // The next beat is beat 0: the first of a bar, and the trainer counts
    // its bars from it (Start, Stop, a new pattern). With `countIn` a bar of
    // count-in beats comes first, and the trainer counts from after it.
    void Restart(bool countIn = false);
    // Whether the next beat is one of the count-in.
    bool CountingIn() const { return next_ < countInBeats_; }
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
    int64_t countInBeats_ = 0;
};
