#include "BeatPlan.h"

#include <algorithm>

namespace {

constexpr std::array<int, PatternCount> Beats = {1, 2, 3, 4, 5, 6, 7, 9, 12};

TBeatLevel FromDigit(char digit)
{
    switch (digit) {
    case '0': return TBeatLevel::Silent;
    case '1': return TBeatLevel::Soft;
    case '3': return TBeatLevel::Strong;
    default: return TBeatLevel::Normal;
    }
}

} // namespace

bool TBeatSettings::operator==(const TBeatSettings &o) const
{
    return soundType == o.soundType && accent == o.accent && accentNote == o.accentNote && volume == o.volume
           && subdivision == o.subdivision && trainerStep == o.trainerStep && trainerBars == o.trainerBars
           && trainerTop == o.trainerTop && levels == o.levels && countIn == o.countIn && stopAfter == o.stopAfter;
}

int TBeatPlan::BeatsPerBar(int pattern)
{
    return Beats[size_t(std::clamp(pattern, 0, PatternCount - 1))];
}

bool TBeatPlan::GroupStart(int pattern, int index)
{
    switch (pattern) {
    case 5: case 7: case 8: return index % 3 == 0; // 6/8, 9/8, 12/8: groups of three
    case 6: return index == 0 || index == 2 || index == 4; // 7/8 as 2+2+3
    default: return index == 0;
    }
}

bool TBeatPlan::Compound(int pattern)
{
    return pattern >= 5 && pattern < PatternCount;
}

std::string TBeatPlan::DefaultLevels(int pattern, bool accent)
{
    std::string levels;
    for (int i = 0; i < BeatsPerBar(pattern); ++i)
        levels += accent && GroupStart(pattern, i) ? '3' : '2';
    return levels;
}

bool TBeatPlan::FitsPattern(int pattern, const std::string &levels)
{
    return int(levels.size()) == BeatsPerBar(pattern)
           && std::all_of(levels.begin(), levels.end(), [](char c) { return c >= '0' && c <= '3'; });
}

std::string TBeatPlan::LevelsOf(int pattern) const
{
    pattern = std::clamp(pattern, 0, PatternCount - 1);
    const std::string &set = settings_.levels[size_t(pattern)];
    return FitsPattern(pattern, set) ? set : DefaultLevels(pattern, settings_.accent);
}

bool TBeatPlan::UsesAccent() const
{
    if (settings_.accent || settings_.countIn)
        return true;
    for (int p = 0; p < PatternCount; ++p) {
        if (LevelsOf(p).find('3') != std::string::npos)
            return true;
    }
    return false;
}

void TBeatPlan::SetPattern(int pattern)
{
    const bool counting = CountingIn();
    pattern_ = std::clamp(pattern, 0, PatternCount - 1);
    Restart(counting);
}

void TBeatPlan::Restart(bool countIn)
{
    next_ = 0;
    countInBeats_ = countIn ? BeatsPerBar() : 0;
}

TBeat TBeatPlan::Beat(int64_t k, int tempo) const
{
    TBeat beat;
    const bool silenced = muted_ || settings_.soundType == stNoSound;
    if (k < countInBeats_) {
        // The count-in's lights count the bar; each beat sounds the accent alone.
        beat.light = int(k);
        beat.first = k == 0;
        beat.countIn = true;
        beat.level = silenced ? TBeatLevel::Silent : TBeatLevel::Strong;
        beat.tempo = tempo;
        return beat;
    }
    const int64_t j = k - countInBeats_;
    if (pattern_ == 0) {
        // One beat a bar, and the light blinks: red on the even beats.
        beat.light = 0;
        beat.lit = j % 2 == 0;
        beat.first = beat.lit;
    } else {
        beat.light = int(j % BeatsPerBar());
        beat.first = beat.light == 0;
    }
    beat.level = silenced ? TBeatLevel::Silent : LevelOf(beat);
    beat.clicks = beat.level == TBeatLevel::Silent ? 1 : std::clamp(settings_.subdivision, 1, 4);
    beat.tempo = TempoAt(j, tempo);
    beat.stepsTempo = beat.tempo != tempo;
    return beat;
}

TBeatLevel TBeatPlan::LevelOf(const TBeat &beat) const
{
    const std::string levels = LevelsOf(pattern_);
    const TBeatLevel level = FromDigit(levels[size_t(beat.light)]);
    // In "1/1" the beat that turns the light red has the bar's level; the
    // one between keeps the beat's own sound, or the quieter one set.
    if (pattern_ == 0 && !beat.lit && level == TBeatLevel::Strong)
        return TBeatLevel::Normal;
    return level;
}

int TBeatPlan::TempoAt(int64_t k, int tempo) const
{
    // After every so many whole bars since the restart the tempo rises by
    // the step, never past the top; a tempo above it already stays.
    const int64_t every = int64_t(std::max(1, settings_.trainerBars)) * BeatsPerBar();
    if (settings_.trainerStep <= 0 || k <= 0 || k % every != 0)
        return tempo;
    return std::max(tempo, std::min(tempo + settings_.trainerStep, settings_.trainerTop));
}
