#pragma once
// MIDI output for tests: a device list made to order that records every call
// the program makes on it.

#include "platform/midi/MidiOut.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class RecordingMidi : public platform::MidiOutSystem {
public:
    struct Device {
        QString name;
        bool singleClient = false; // refuses to open while a port of it is open
        bool refuses = false;      // never opens
        bool mixedInStream = false; // plays through the program's own stream, as the built-in synth
    };

    struct Call {
        enum Kind { Open, Cache, Short, Close };
        Kind kind;
        // Open: the index asked for (-1 stays -1). Otherwise the device of the port.
        int device = -1;
        // The port the call went to, numbered from 1 in opening order; an
        // Open that failed has 0.
        int port = 0;
        int patch = 0, flags = 0;           // Cache
        std::array<uint16_t, 128> keys{};   // Cache
        uint32_t message = 0;               // Short
        int64_t instant = -1;               // Short: the instant it was sent for
        bool opened() const { return port != 0; }
    };

    explicit RecordingMidi(std::vector<Device> devices = {});
    // One log per recorder: a copy would share it.
    RecordingMidi(const RecordingMidi &) = delete;
    RecordingMidi &operator=(const RecordingMidi &) = delete;
    // Devices of these names, each admitting any number of clients.
    static RecordingMidi Named(const QStringList &names);

    int NumDevs() override;
    QString ProductName(int id) override;
    std::unique_ptr<platform::MidiOutPort> Open(int id) override;

    // How long after its instant a port mixed into our stream is heard.
    void SetHeardAfter(int64_t ns);

    // The device -1 opens; 0 unless set. -1 makes it open nothing.
    int defaultDevice = 0;

    const std::vector<Call> &calls() const;
    // The calls of one kind, in order.
    std::vector<Call> calls(Call::Kind kind) const;
    // The short messages sent, in order.
    std::vector<uint32_t> messages() const;
    int openPorts() const;
    void clear();
    // One line per call, for failure messages.
    QString transcript() const;

    struct State; // the log and the open ports, kept by the recorder's ports too

private:
    std::vector<Device> devices_;
    std::shared_ptr<State> state_; // shared with the ports, which may outlive us
};
