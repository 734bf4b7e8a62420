#pragma once
// A system sound that only counts its beeps, plain, accented and between
// the beats, and keeps the instants they were for.

#include "platform/audio/Bell.h"

#include <cstdint>
#include <vector>

class CountingSystemSound final : public platform::SystemSound {
public:
    int64_t MessageBeep(int64_t instantNs) override
    {
        ++beeps;
        instants.push_back(instantNs);
        return Heard(instantNs);
    }

    int64_t AccentBeep(int64_t instantNs) override
    {
        ++accents;
        accentInstants.push_back(instantNs);
        return Heard(instantNs);
    }

    // Negative: the sound plays at once, as the display's bell does;
    // otherwise it is heard this long after its instant, as through a stream.
    int64_t heardAfterNs = -1;

    void SubdivisionBeep(int64_t instantNs) override { subdivisionInstants.push_back(instantNs); }
    // As the theme's bell once decoded when true; as the display's bell when false.
    bool MixedInStream() override { return mixedInStream; }
    bool mixedInStream = false;

    int beeps = 0;
    std::vector<int64_t> instants;
    int accents = 0;
    std::vector<int64_t> accentInstants;
    std::vector<int64_t> subdivisionInstants;

private:
    int64_t Heard(int64_t instantNs) const
    {
        return heardAfterNs < 0 || instantNs < 0 ? -1 : instantNs + heardAfterNs;
    }
};
