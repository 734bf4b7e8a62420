#pragma once
// A system sound that only counts its beeps, installed for its lifetime.

#include "platform/SystemSound.h"

class CountingSystemSound final : public platform::SystemSound {
public:
    CountingSystemSound() : previous_(platform::SetSystemSound(this)) {}
    ~CountingSystemSound() override { platform::SetSystemSound(previous_); }
    CountingSystemSound(const CountingSystemSound &) = delete;
    CountingSystemSound &operator=(const CountingSystemSound &) = delete;
    void MessageBeep() override { ++beeps; }

    int beeps = 0;

private:
    platform::SystemSound *previous_;
};
