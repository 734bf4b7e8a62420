#include "platform/audio/SystemAudioDevice.h"

#include "platform/audio/PipeWireDevice.h"
#include "platform/audio/PulseDevice.h"
#include "platform/audio/RtAudioDevice.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QFileInfo>
#include <QtGlobal>

#include <unistd.h>

namespace platform {

bool PulseSocketFound()
{
    QString dir = qEnvironmentVariable("PULSE_RUNTIME_PATH");
    if (dir.isEmpty()) {
        QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            runtime = QStringLiteral("/run/user/%1").arg(getuid());
        dir = runtime + QStringLiteral("/pulse");
    }
    return QFileInfo::exists(dir + QStringLiteral("/native")) || QFileInfo::exists(QStringLiteral("/var/run/pulse/native"));
}

bool PipeWireSocketFound()
{
    // As libpipewire connects: PIPEWIRE_REMOTE names the socket, whole or in
    // the first of these folders that is set.
    QString name = qEnvironmentVariable("PIPEWIRE_REMOTE");
    if (name.isEmpty())
        name = QStringLiteral("pipewire-0");
    if (QDir::isAbsolutePath(name))
        return QFileInfo::exists(name);
    for (const char *folder : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
        const QString dir = qEnvironmentVariable(folder);
        if (!dir.isEmpty())
            return QFileInfo::exists(dir + QLatin1Char('/') + name);
    }
    return false;
}

std::vector<std::string> SoundServerFolders()
{
    QStringList folders;
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QStringLiteral("/run/user/%1").arg(getuid());
    folders << runtime << runtime + QStringLiteral("/pulse");
    for (const char *name : {"PULSE_RUNTIME_PATH", "PIPEWIRE_RUNTIME_DIR"})
        if (!qEnvironmentVariableIsEmpty(name))
            folders << qEnvironmentVariable(name);
    const QString remote = qEnvironmentVariable("PIPEWIRE_REMOTE");
    if (QDir::isAbsolutePath(remote))
        folders << QFileInfo(remote).path();
    folders.removeDuplicates();
    std::vector<std::string> paths;
    for (const QString &folder : folders)
        paths.push_back(QFile::encodeName(folder).toStdString());
    return paths;
}

SoundSystems SoundSystems::Real()
{
    SoundSystems systems;
    auto pulse = std::make_unique<PulseDevice>();
    const PulseDevice *device = pulse.get();
    systems.pulse = std::move(pulse);
    systems.pipewire = std::make_unique<PipeWireDevice>();
    systems.others = std::make_unique<RtAudioDevice>();
    systems.pulseOnPipeWire = [device] { return device->OnPipeWire(); };
    systems.pulseServer = [] { return qEnvironmentVariable("PULSE_SERVER"); };
    systems.pulseSocket = &PulseSocketFound;
    systems.pipewireSocket = &PipeWireSocketFound;
    return systems;
}

SystemAudioDevice::SystemAudioDevice(SoundSystems systems) : systems_(std::move(systems)) {}

bool SystemAudioDevice::Open(AudioOut &out, unsigned rate, unsigned periodFrames)
{
    Close();
    out_ = &out;
    rate_ = rate;
    period_ = periodFrames;
    AudioDevice &pulse = *systems_.pulse, &pipewire = *systems_.pipewire;
    const QString server = systems_.pulseServer();
    if (!server.isEmpty()) {
        // Only PulseAudio's own stream: the server named may be another
        // machine's, and PipeWire's stream reaches the local daemon only.
        if (pulse.Open(out, rate, periodFrames)) {
            open_ = &pulse;
            toldUnreachable_ = false;
        } else {
            // libpulse would ask the same server again, so the local
            // PulseAudio is not asked either.
            if (!toldUnreachable_)
                qInfo("Audio output: the PulseAudio server PULSE_SERVER names (%s) cannot be reached; "
                      "playing on this machine's own sound system",
                      qPrintable(server));
            toldUnreachable_ = true;
        }
    } else if (systems_.pulseSocket() && pulse.Open(out, rate, periodFrames)) {
        open_ = &pulse;
        if (systems_.pulseOnPipeWire() && !pipewireFailed_ && pipewire.Open(out, rate, periodFrames)) {
            pulse.Close();
            open_ = &pipewire;
        }
    }
    // PipeWire without its PulseAudio service, or where that is not reached.
    if (!open_ && !pipewireFailed_ && systems_.pipewireSocket() && pipewire.Open(out, rate, periodFrames))
        open_ = &pipewire;
    if (!open_ && systems_.others->Open(out, rate, periodFrames))
        open_ = systems_.others.get();
    if (open_) {
        toldNone_ = false;
        return true;
    }
    if (!toldNone_)
        qInfo("Audio output: no sound system could be opened");
    toldNone_ = true;
    return false;
}

bool SystemAudioDevice::Start()
{
    if (!open_)
        return false;
    AudioDevice *pipewire = systems_.pipewire.get();
    if (open_->Start()) {
        pipewirePlayed_ = pipewirePlayed_ || open_ == pipewire;
        started_.store(open_, std::memory_order_release);
        return true;
    }
    // Once PipeWire's own stream has played, a failure is passing (a
    // suspended sink): the keeper tries PipeWire again.
    if (open_ != pipewire || pipewirePlayed_)
        return false;
    Close();
    pipewireFailed_ = true;
    qInfo("Audio output: PipeWire's own stream did not play; trying the other ways to play");
    if (!Open(*out_, rate_, period_) || !open_->Start())
        return false;
    started_.store(open_, std::memory_order_release);
    return true;
}

void SystemAudioDevice::Wake()
{
    if (AudioDevice *device = started_.load(std::memory_order_acquire))
        device->Wake();
}

void SystemAudioDevice::Close()
{
    if (open_)
        open_->Close();
    open_ = nullptr;
}

} // namespace platform
