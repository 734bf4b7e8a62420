/*
 * Logs every Open attempt, successful or not, and hands out RecordingPorts that share one State.
 * The ports' caches, short messages and closes therefore land in the same ordered log that calls,
 * messages and transcript read. State also lists the device of each open port; this is how a
 * singleClient device refuses a second open and how openPorts counts. Ports hold State by
 * shared_ptr, so a port that outlives the recorder still logs.
 */
#include "RecordingMidi.h"

#include <algorithm>

struct RecordingMidi::State {
    std::vector<Call> calls;
    // Duplicates are allowed, one per port; each port's destructor removes one entry.
    std::vector<int> openOn; // the device of every port still open
    // Last port number handed out; clear leaves it, so numbering continues.
    int ports = 0;
    int64_t heardAfterNs = 0;
};

namespace {

class RecordingPort final : public platform::MidiOutPort {
public:
    RecordingPort(std::shared_ptr<RecordingMidi::State> state, int device, int port, bool mixedInStream)
        : state_(std::move(state)), device_(device), port_(port), mixedInStream_(mixedInStream)
    {
    }

    ~RecordingPort() override;
    void CacheDrumPatches(int patch, const std::array<uint16_t, 128> &keys, int flags) override;
    int64_t ShortMsg(uint32_t message, int64_t instantNs) override;
    bool MixedInStream() const override { return mixedInStream_; }

private:
    // Fills in only the kind, device and port; the callers set the rest.
    RecordingMidi::Call Make(RecordingMidi::Call::Kind kind) const
    {
        RecordingMidi::Call call{kind};
        call.device = device_;
        call.port = port_;
        return call;
    }

    std::shared_ptr<RecordingMidi::State> state_;
    int device_;
    int port_;
    bool mixedInStream_;
};

} // namespace

// Defined out here because State is only complete in this file.
RecordingPort::~RecordingPort()
{
    auto &open = state_->openOn;
    // Removes one entry for this device, the one Open pushed; other ports of the same device stay
    // counted.
    open.erase(std::find(open.begin(), open.end(), device_));
    state_->calls.push_back(Make(RecordingMidi::Call::Close));
}

void RecordingPort::CacheDrumPatches(int patch, const std::array<uint16_t, 128> &keys, int flags)
{
    RecordingMidi::Call call = Make(RecordingMidi::Call::Cache);
    call.patch = patch;
    call.keys = keys;
    call.flags = flags;
    state_->calls.push_back(call);
}

// With heardAfter at 20 ms, a mixed port sent for 1,000,000,000 ns returns 1,020,000,000; an
// unmixed port, or a negative instant, returns -1.
int64_t RecordingPort::ShortMsg(uint32_t message, int64_t instantNs)
{
    RecordingMidi::Call call = Make(RecordingMidi::Call::Short);
    call.message = message;
    call.instant = instantNs;
    state_->calls.push_back(call);
    // A port mixed into our stream is heard a latency after the instant.
    return mixedInStream_ && instantNs >= 0 ? instantNs + state_->heardAfterNs : -1;
}

void RecordingMidi::SetHeardAfter(int64_t ns) { state_->heardAfterNs = ns; }

RecordingMidi::RecordingMidi(std::vector<Device> devices)
    : devices_(std::move(devices)), state_(std::make_shared<State>())
{
}

// Each Device keeps its default flags: not single-client, not refusing, not mixed.
RecordingMidi RecordingMidi::Named(const QStringList &names)
{
    std::vector<Device> devices;
    for (const QString &name : names)
        devices.push_back(Device{name});
    return RecordingMidi(std::move(devices));
}

int RecordingMidi::NumDevs()
{
    return int(devices_.size());
}

QString RecordingMidi::ProductName(int id)
{
    // An out-of-range id gives an empty QString.
    return id >= 0 && id < NumDevs() ? devices_[size_t(id)].name : QString();
}

std::unique_ptr<platform::MidiOutPort> RecordingMidi::Open(int id)
{
    // With defaultDevice at -1, the resolved device stays -1 and fails the range check below.
    const int device = id == -1 ? defaultDevice : id;
    bool admitted = device >= 0 && device < NumDevs() && !devices_[size_t(device)].refuses;
    if (admitted && devices_[size_t(device)].singleClient) {
        const auto &open = state_->openOn;
        admitted = std::find(open.begin(), open.end(), device) == open.end();
    }
    Call call{Call::Open};
    // The log keeps the id asked for, while the port is built with the resolved device. A port
    // opened through -1 therefore logs its later calls under the real index.
    call.device = id;
    if (!admitted) {
        state_->calls.push_back(call);
        return nullptr;
    }
    // The counter advances only on success, so a failed open leaves the port at 0.
    call.port = ++state_->ports;
    state_->calls.push_back(call);
    state_->openOn.push_back(device);
    return std::make_unique<RecordingPort>(state_, device, call.port, devices_[size_t(device)].mixedInStream);
}

const std::vector<RecordingMidi::Call> &RecordingMidi::calls() const
{
    return state_->calls;
}

std::vector<RecordingMidi::Call> RecordingMidi::calls(Call::Kind kind) const
{
    std::vector<Call> found;
    for (const Call &call : state_->calls) {
        if (call.kind == kind)
            found.push_back(call);
    }
    return found;
}

std::vector<uint32_t> RecordingMidi::messages() const
{
    std::vector<uint32_t> found;
    for (const Call &call : calls(Call::Short))
        found.push_back(call.message);
    return found;
}

int RecordingMidi::openPorts() const
{
    return int(state_->openOn.size());
}

// Only the log is emptied; open ports stay counted and port numbering carries on.
void RecordingMidi::clear()
{
    state_->calls.clear();
}

QString RecordingMidi::transcript() const
{
    QString text;
    for (const Call &call : state_->calls) {
        switch (call.kind) {
        case Call::Open:
            text += QStringLiteral("open %1 -> port %2\n").arg(call.device).arg(call.port);
            break;
        case Call::Cache: {
            QString marked;
            // Only nonzero keys appear, as index and four-digit hex.
            for (size_t key = 0; key < call.keys.size(); ++key) {
                if (call.keys[key])
                    marked += QStringLiteral(" [%1]=0x%2").arg(key).arg(call.keys[key], 4, 16, QLatin1Char('0'));
            }
            text += QStringLiteral("cache port %1 patch %2 flags %3:%4\n")
                        .arg(call.port).arg(call.patch).arg(call.flags).arg(marked);
            break;
        }
        case Call::Short:
            text += QStringLiteral("short port %1 0x%2 at %3\n")
                        .arg(call.port).arg(call.message, 8, 16, QLatin1Char('0')).arg(call.instant);
            break;
        case Call::Close:
            text += QStringLiteral("close port %1\n").arg(call.port);
            break;
        }
    }
    return text;
}
