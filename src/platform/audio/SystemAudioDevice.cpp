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

bool PulseSocketFound() { return !PulseDevice::LocalServer().empty(); }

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

SoundSystems SoundSystems::Real(ServerNews *news)
{
    SoundSystems systems;
    // libpulse finds PULSE_SERVER's server by itself; this device's
    // refusal is told in the choice's own line.
    auto named = std::make_unique<PulseDevice>(nullptr, false, news);
    // With PULSE_SERVER unset, libpulse finds the server as the user set it
    // up (client.conf, the display's property, the local socket). With it
    // set but refused, libpulse would ask that one again: this machine's
    // socket is named outright.
    std::function<std::string()> local;
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        local = &PulseDevice::LocalServer;
    auto pulse = std::make_unique<PulseDevice>(std::move(local), true, news);
    const PulseDevice *namedDevice = named.get(), *pulseDevice = pulse.get();
    systems.named = std::move(named);
    systems.pulse = std::move(pulse);
    systems.pipewire = std::make_unique<PipeWireDevice>();
    systems.others = std::make_unique<RtAudioDevice>();
    systems.pulseOnPipeWire = [pulseDevice] { return pulseDevice->OnPipeWire(); };
    systems.namedFailure = [namedDevice] { return namedDevice->ConnectFailure(); };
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
    const QString server = systems_.pulseServer();
    if (!server.isEmpty()) {
        // Only PulseAudio's own stream: the server named may be another
        // machine's, and PipeWire's stream reaches the local daemon only.
        if (systems_.named->Open(out, rate, periodFrames)) {
            open_ = systems_.named.get();
            toldUnreachable_ = false;
            toldNone_ = false;
            return true;
        }
    }
    OpenLocal(out, rate, periodFrames);
    if (!server.isEmpty()) {
        // One line for both: what was asked for, and what is heard instead.
        if (!toldUnreachable_) {
            const std::string why = systems_.namedFailure ? systems_.namedFailure() : std::string();
            const QString reason = why.empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(why));
            if (open_)
                qInfo("Audio output: the PulseAudio server PULSE_SERVER names (%s) cannot be reached%s; "
                      "playing through this machine's %s instead",
                      qPrintable(server), qPrintable(reason), open_->Name().c_str());
            else
                qInfo("Audio output: the PulseAudio server PULSE_SERVER names (%s) cannot be reached%s, and none "
                      "of this machine's own sound systems could be opened; the beat goes on without sound until "
                      "one can",
                      qPrintable(server), qPrintable(reason));
        }
        toldUnreachable_ = true;
        toldNone_ = !open_;
    }
    if (open_) {
        toldNone_ = false;
        return true;
    }
    if (!toldNone_)
        qInfo("Audio output: no sound system could be opened; the beat goes on without sound until one can");
    toldNone_ = true;
    return false;
}

void SystemAudioDevice::OpenLocal(AudioOut &out, unsigned rate, unsigned periodFrames)
{
    AudioDevice &pulse = *systems_.pulse, &pipewire = *systems_.pipewire;
    if (systems_.pulseSocket() && pulse.Open(out, rate, periodFrames)) {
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

bool SystemAudioDevice::Park()
{
    if (open_ && open_->Park())
        return true;
    open_ = nullptr; // closed by its Park
    return false;
}

bool SystemAudioDevice::Resume()
{
    if (open_ && open_->Resume())
        return true;
    open_ = nullptr; // closed by its Resume
    return false;
}

void SystemAudioDevice::Close()
{
    if (open_)
        open_->Close();
    open_ = nullptr;
}

} // namespace platform
