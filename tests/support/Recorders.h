#pragma once
// Stand-ins for the windows' other services: an error box that records its
// messages, and a sound output that counts the holds on it.

#include "platform/audio/StreamKeeper.h"
#include "platform/widgets/ErrorBox.h"

#include <QStringList>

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
