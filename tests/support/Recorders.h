#pragma once
// Stand-ins for the windows' other services: an error box that records its
// messages, a sound output that counts the holds on it and records what it
// is told to take back, and an output gain that records what it is set to.

#include "platform/audio/AudioOut.h"
#include "platform/audio/StreamKeeper.h"
#include "platform/widgets/ErrorBox.h"

#include <QStringList>

#include <vector>

class RecordingErrorBox final : public platform::ErrorBox {
public:
    void Show(const QString &message) override { messages << message; }
    QStringList messages;
};

class RecordingOutput final : public platform::SoundOutput {
public:
    struct Cut {
        enum Kind { Revoke, Silence };
        Kind kind;
        int64_t instant;
        bool operator==(const Cut &o) const { return kind == o.kind && instant == o.instant; }
    };
    void Hold() override { ++holds; }
    void Release() override { --holds; }
    void Revoke(int64_t instantNs) override { cuts.push_back({Cut::Revoke, instantNs}); }
    void Silence(int64_t instantNs) override { cuts.push_back({Cut::Silence, instantNs}); }
    int holds = 0;
    std::vector<Cut> cuts; // in order
};

class RecordingGain final : public platform::OutputGain {
public:
    void SetGain(float amplitude) override { gains.push_back(amplitude); }
    std::vector<float> gains;
};
