#pragma once
// Stand-ins for the windows' other services: an error box that records its
// messages, a sound output that counts the holds on it, and an output gain
// that records what it is set to.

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
    void Hold() override { ++holds; }
    void Release() override { --holds; }
    void Revoke(int64_t instantNs) override { revokes.push_back(instantNs); }
    void Silence(int64_t instantNs) override { silences.push_back(instantNs); }
    int holds = 0;
    std::vector<int64_t> revokes, silences;
};

class RecordingGain final : public platform::OutputGain {
public:
    void SetGain(float amplitude) override { gains.push_back(amplitude); }
    std::vector<float> gains;
};
