#pragma once
// A synthesiser that renders a steady level on both channels: what the
// output's gain makes of it shows, sample for sample.

#include "platform/audio/AudioOut.h"

class SteadySynth final : public platform::BlockSynth {
public:
    explicit SteadySynth(float level = 0.8f) : level(level) {}
    double SampleRate() const override { return rate; }
    void SetSampleRate(double r) override { rate = r; }
    void Message(uint32_t, int) override {}
    void RenderBlock(float *out) override
    {
        for (int i = 0; i < 2 * BlockFrames; ++i)
            out[i] += level;
    }
    float level;
    double rate = 48000;
};
