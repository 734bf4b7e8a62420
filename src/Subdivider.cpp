#include "Subdivider.h"

std::vector<int64_t> TSubdivider::Instants(int64_t beatNs, int tempo, int n)
{
    std::vector<int64_t> instants;
    if (n < 2 || tempo <= 0)
        return instants;
    // Each from the beat's own instant, never one click from the last, so
    // that no rounding adds up.
    const int64_t period = PeriodNs(tempo);
    for (int k = 1; k < n; ++k)
        instants.push_back(beatNs + period * k / n);
    return instants;
}

void TSubdivider::Hold(const std::vector<int64_t> &instants, std::function<void(int64_t instantNs)> send)
{
    Cancel();
    if (instants.empty())
        return;
    held_.assign(instants.begin(), instants.end());
    send_ = std::move(send);
    alarm_.Arm(held_.front(), [this](int64_t now) { Due(now); });
}

void TSubdivider::Cancel()
{
    if (held_.empty())
        return;
    held_.clear();
    send_ = nullptr;
    alarm_.Disarm();
}

void TSubdivider::Due(int64_t nowNs)
{
    // A late alarm sends all that is due by now, each for its own instant.
    while (!held_.empty() && held_.front() <= nowNs) {
        const int64_t instant = held_.front();
        held_.pop_front();
        send_(instant);
    }
    if (!held_.empty())
        alarm_.Arm(held_.front(), [this](int64_t now) { Due(now); });
    else
        send_ = nullptr;
}
