/*
 * Several device sources joined into one index space: NumDevs adds up the sources, and Locate
 * turns a joined index into a source and a local index, which ProductName and Open then pass on.
 */
#include "platform/midi/MidiOut.h"

namespace platform {

CompositeMidiOut::CompositeMidiOut(std::vector<std::unique_ptr<MidiOutSystem>> sources)
    : sources_(std::move(sources))
{
}

int CompositeMidiOut::NumDevs()
{
    int count = 0;
    for (const auto &source : sources_)
        count += source->NumDevs();
    return count;
}

MidiOutSystem *CompositeMidiOut::Locate(int &id)
{
    if (id < 0)
        return nullptr;
    for (const auto &source : sources_) {
        const int count = source->NumDevs();
        if (id < count)
            return source.get();
        // With sources of 2 and 3 devices, id 3 passes the first source (3 - 2 = 1) and becomes
        // device 1 of the second.
        id -= count;
    }
    return nullptr;
}

QString CompositeMidiOut::ProductName(int id)
{
    MidiOutSystem *source = Locate(id);
    return source ? source->ProductName(id) : QString();
}

std::unique_ptr<MidiOutPort> CompositeMidiOut::Open(int id)
{
    // -1 is handled before Locate, which returns null for any negative id.
    if (id == -1) {
        for (const auto &source : sources_) {
            if (source->NumDevs() > 0)
                return source->Open(-1);
        }
        return nullptr;
    }
    MidiOutSystem *source = Locate(id);
    return source ? source->Open(id) : nullptr;
}

} // namespace platform
