#include "platform/midi/AlsaMidi.h"

#include <QRegularExpression>

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <unistd.h>

namespace platform {
namespace alsa {

QString DisplayName(const std::string &portName)
{
    static const QRegularExpression address(QStringLiteral(" \\d+:\\d+$"));
    return QString::fromStdString(portName).remove(address);
}

int FindPort(const std::vector<std::string> &ports, int index, const std::string &name)
{
    if (index >= 0 && index < int(ports.size()) && ports[size_t(index)] == name)
        return index;
    const auto found = std::find(ports.begin(), ports.end(), name);
    return found == ports.end() ? -1 : int(found - ports.begin());
}

int ShortMessageLength(uint8_t status)
{
    if (status < 0x80)
        return 0;
    if (status < 0xC0)
        return 3; // note off, note on, key pressure, control change
    if (status < 0xE0)
        return 2; // program change, channel pressure
    if (status < 0xF0)
        return 3; // pitch bend
    switch (status) {
    case 0xF1: // time code quarter frame
    case 0xF3: // song select
        return 2;
    case 0xF2: // song position
        return 3;
    case 0xF6: // tune request
        return 1;
    default:
        return status >= 0xF8 ? 1 : 0; // real-time bytes stand alone
    }
}

} // namespace alsa

namespace {

constexpr char ClientName[] = "Taktolo";

// RtMidi otherwise prints every error and throws the serious ones; its
// failures show in what the calls return (no ports, a port not open).
void IgnoreRtMidiError(RtMidiError::Type, const std::string &, void *) {}

class AlsaPort final : public MidiOutPort {
public:
    explicit AlsaPort(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {}

    void CacheDrumPatches(int, const std::array<uint16_t, 128> &, int) override
    {
        // The sequencer has no patch cache; a synth loads what it plays.
    }

    // Sent at once: the sequencer has no way to place it at the beat's
    // instant, which has passed by the time the UI thread handles the beat.
    int64_t ShortMsg(uint32_t message, int64_t) override
    {
        const int length = alsa::ShortMessageLength(uint8_t(message));
        if (length == 0)
            return -1;
        // A data byte with its top bit set would start a new message on the wire.
        const unsigned char bytes[3] = {uint8_t(message), uint8_t((message >> 8) & 0x7F),
                                        uint8_t((message >> 16) & 0x7F)};
        try {
            out_->sendMessage(bytes, size_t(length));
        } catch (...) {
        }
        return -1;
    }

private:
    std::unique_ptr<RtMidiOut> out_;
};

class AlsaSource final : public MidiOutSystem {
public:
    explicit AlsaSource(std::string sequencerNode) : node_(std::move(sequencerNode)) {}

    int NumDevs() override { return int(Ports().size()); }

    QString ProductName(int id) override
    {
        const auto &ports = Ports();
        return id >= 0 && id < int(ports.size()) ? alsa::DisplayName(ports[size_t(id)]) : QString();
    }

    std::unique_ptr<MidiOutPort> Open(int id) override
    {
        const auto &ports = Ports();
        if (id == -1)
            id = 0;
        if (id < 0 || id >= int(ports.size()))
            return nullptr;
        // A client of its own per open port: closing one leaves the others alone.
        std::unique_ptr<RtMidiOut> out = NewClient();
        if (!out)
            return nullptr;
        try {
            const int now = alsa::FindPort(ListPorts(*out), id, ports[size_t(id)]);
            if (now < 0)
                return nullptr;
            out->openPort(unsigned(now), "beat");
            if (!out->isPortOpen())
                return nullptr;
            return std::make_unique<AlsaPort>(std::move(out));
        } catch (...) {
            return nullptr;
        }
    }

private:
    const std::vector<std::string> &Ports()
    {
        if (!listed_) {
            listed_ = true;
            if (std::unique_ptr<RtMidiOut> out = NewClient()) {
                try {
                    ports_ = ListPorts(*out);
                } catch (...) {
                    // no ports, then
                }
            }
        }
        return ports_;
    }

    // Null when there is no sequencer to talk to. The node is looked at first
    // because ALSA itself prints to stderr when it cannot open it.
    std::unique_ptr<RtMidiOut> NewClient() const
    {
        if (access(node_.c_str(), R_OK | W_OK) != 0)
            return nullptr;
        try {
            auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, ClientName);
            out->setErrorCallback(&IgnoreRtMidiError);
            return out;
        } catch (...) {
            return nullptr;
        }
    }

    // Our own client has no port a note can be sent to, so it never lists itself.
    static std::vector<std::string> ListPorts(RtMidiOut &out)
    {
        std::vector<std::string> names;
        const unsigned count = out.getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            std::string name = out.getPortName(i);
            if (name.empty())
                break; // the list shrank while we read it
            names.push_back(std::move(name));
        }
        return names;
    }

    const std::string node_;
    bool listed_ = false;
    std::vector<std::string> ports_;
};

} // namespace

std::unique_ptr<MidiOutSystem> MakeAlsaSource(const std::string &sequencerNode)
{
    return std::make_unique<AlsaSource>(sequencerNode);
}

} // namespace platform
