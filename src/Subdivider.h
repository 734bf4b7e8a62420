#pragma once
// The clicks between two beats: where they fall, and, for a device that
// plays what it gets at once, holding each back until it is due.

#include "platform/time/Alarm.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class TSubdivider {
public:
    explicit TSubdivider(platform::Alarm &alarm) : alarm_(alarm) {}
    ~TSubdivider() { Cancel(); }
    TSubdivider(const TSubdivider &) = delete;
    TSubdivider &operator=(const TSubdivider &) = delete;

    // The beat's period at `tempo`: 60 s / tempo, in nanoseconds.
    static int64_t PeriodNs(int tempo) { return 60'000'000'000 / tempo; }
    // The instants of the n - 1 clicks after a beat at `beatNs`: the beat's
    // instant plus k/n of the period, k = 1 to n - 1. None for n below 2.
    static std::vector<int64_t> Instants(int64_t beatNs, int tempo, int n);

    // Hands each of `instants` to `send` when the alarm finds it due, in
    // order, on the UI thread. Clicks still held from before are dropped:
    // a click the next beat has overtaken would only blur it.
    void Hold(const std::vector<int64_t> &instants, std::function<void(int64_t instantNs)> send);
    // Drops every click still held.
    void Cancel();
    size_t Held() const { return held_.size(); }

private:
    void Due(int64_t nowNs);

    platform::Alarm &alarm_;
    std::deque<int64_t> held_;
    std::function<void(int64_t)> send_;
};
