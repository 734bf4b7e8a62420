#pragma once
// The output stream on the sound system this desktop has: the PulseAudio
// server PULSE_SERVER names, where it answers; else PipeWire's own stream
// where PipeWire runs, PulseAudio where its server runs, else RtAudio's
// ALSA, else a JACK server that already runs.

#include "platform/audio/AudioDevice.h"
#include "platform/audio/ServerNews.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The ways to play a desktop may offer, and where their servers are looked
// for: the real ones in the program, stand-ins in tests.
struct SoundSystems {
    std::unique_ptr<AudioDevice> named;    // the PulseAudio server PULSE_SERVER names
    std::unique_ptr<AudioDevice> pulse;    // this machine's PulseAudio, or PipeWire's PulseAudio service
    std::unique_ptr<AudioDevice> pipewire; // PipeWire's own stream
    std::unique_ptr<AudioDevice> others;   // RtAudio: ALSA, or a JACK server that runs
    // Once `pulse` is open: whether its server is PipeWire's PulseAudio service.
    std::function<bool()> pulseOnPipeWire;
    // Why `named` could not connect, in the server's or library's words.
    std::function<std::string()> namedFailure;
    // Found without connecting, as a client library would start a server
    // it does not find: the server PULSE_SERVER names (empty for none), a
    // local PulseAudio server's socket, PipeWire's own socket.
    std::function<QString()> pulseServer;
    std::function<bool()> pulseSocket;
    std::function<bool()> pipewireSocket;

    // The program's: the real devices, the environment and the sockets;
    // what the servers do to the stream is counted in `news`, where given.
    static SoundSystems Real(ServerNews *news = nullptr);
};

// Where the servers' sockets are, as their client libraries look for them.
bool PulseSocketFound();
bool PipeWireSocketFound();
// The folders those sockets are made in, to watch for a server that comes.
std::vector<std::string> SoundServerFolders();

class SystemAudioDevice final : public AudioDevice {
public:
    explicit SystemAudioDevice(SoundSystems systems = SoundSystems::Real());
    // Where PULSE_SERVER names a server that cannot be reached, plays on
    // this machine's own sound system instead, as if it named none, and
    // says so once, in one line.
    bool Open(AudioOut &out, unsigned rate, unsigned periodFrames) override;
    // When PipeWire's own stream never played, tries the other ways to
    // play, and keeps to them from then on.
    bool Start() override;
    void Close() override;
    // Passed to the device that plays.
    bool Park() override;
    bool Resume() override;
    unsigned SampleRate() const override { return open_ ? open_->SampleRate() : 0; }
    unsigned PeriodFrames() const override { return open_ ? open_->PeriodFrames() : 0; }
    unsigned QueuedFrames() const override { return open_ ? open_->QueuedFrames() : 0; }
    bool Broken() const override { return open_ && open_->Broken(); }
    std::string Name() const override { return open_ ? open_->Name() : std::string(); }
    // Any thread: passed to the device that last started, which lives as
    // long as this does.
    void Wake() override;
    bool WritesOver() const override { return open_ && open_->WritesOver(); }

private:
    // This machine's own sound system, in the order a desktop offers it.
    void OpenLocal(AudioOut &out, unsigned rate, unsigned periodFrames);

    SoundSystems systems_;
    AudioDevice *open_ = nullptr;
    std::atomic<AudioDevice *> started_{nullptr}; // what Wake reaches, from the UI thread
    bool pipewireFailed_ = false;
    bool pipewirePlayed_ = false;
    AudioOut *out_ = nullptr;
    unsigned rate_ = 0, period_ = 0;
    // Each said once while it lasts: the keeper asks again every few seconds.
    bool toldNone_ = false;
    bool toldUnreachable_ = false;
};

} // namespace platform
