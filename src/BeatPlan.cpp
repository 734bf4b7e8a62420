#include "BeatPlan.h"

#include <algorithm>

bool TBeatSettings::operator==(const TBeatSettings &o) const
{
    return soundType == o.soundType && accent == o.accent && accentNote == o.accentNote && volume == o.volume
           && subdivision == o.subdivision && trainerStep == o.trainerStep && trainerBars == o.trainerBars
           && trainerTop == o.trainerTop;
}

void TBeatPlan::SetPattern(int pattern)
{
    pattern_ = std::clamp(pattern, 0, 3);
    Restart();
}

TBeat TBeatPlan::Beat(int64_t k, int tempo) const
{
    TBeat beat;
    if (pattern_ == 0) {
        // One beat a bar, and the light blinks: red on the even beats.
        beat.light = 0;
        beat.lit = k % 2 == 0;
        beat.first = beat.lit;
    } else {
        beat.light = int(k % BeatsPerBar());
        beat.first = beat.light == 0;
    }
    beat.level = muted_ || settings_.soundType == stNoSound ? TBeatLevel::Silent : LevelOf(beat);
    beat.clicks = beat.level == TBeatLevel::Silent ? 1 : std::clamp(settings_.subdivision, 1, 4);
    beat.tempo = TempoAt(k, tempo);
    beat.stepsTempo = beat.tempo != tempo;
    return beat;
}

TBeatLevel TBeatPlan::LevelOf(const TBeat &beat) const
{
    // In "1/1" the first beat is the one that turns the light red.
    return beat.first && settings_.accent ? TBeatLevel::Strong : TBeatLevel::Normal;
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
