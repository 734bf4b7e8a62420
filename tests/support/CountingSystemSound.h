#pragma once
// A system sound that only counts its beeps, plain and accented, and keeps
// the instants they were for.

#include "platform/audio/Bell.h"

#include <cstdint>
#include <vector>

class CountingSystemSound final : public platform::SystemSound {
public:
    void MessageBeep(int64_t instantNs) override
    {
        ++beeps;
        instants.push_back(instantNs);
    }

    void AccentBeep(int64_t instantNs) override
    {
        ++accents;
        accentInstants.push_back(instantNs);
    }

    int beeps = 0;
    std::vector<int64_t> instants;
    int accents = 0;
    std::vector<int64_t> accentInstants;
};
