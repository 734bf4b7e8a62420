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
    int holds = 0;
};

class RecordingGain final : public platform::OutputGain {
public:
    void SetGain(float amplitude) override { gains.push_back(amplitude); }
    std::vector<float> gains;
};
