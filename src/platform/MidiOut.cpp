/*
 * Joins several MIDI output systems into one numbered list, each source's devices following the
 * previous source's, and picks the system in use: an installed one, else the real composite.
 * Device ids are global across sources; Locate turns one into its source and that source's own id.
 */
#include "platform/MidiOut.h"

#include "platform/AlsaMidi.h"
#include "platform/Synth.h"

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

// Subtracts each source's count until the id falls inside one; with counts 1 and 3, id 2 gives the
// second source with local id 1. Negative or too-large ids give null.
MidiOutSystem *CompositeMidiOut::Locate(int &id)
{
    if (id < 0)
        return nullptr;
    for (const auto &source : sources_) {
        const int count = source->NumDevs();
        if (id < count)
            return source.get();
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
    // -1 opens the default of the first source that has any device.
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

namespace {

MidiOutSystem &RealMidiOut()
{
    // Never destroyed: a player released late in the process's exit may still
    // hold a port of it.
    static MidiOutSystem *real = [] {
        std::vector<std::unique_ptr<MidiOutSystem>> sources;
        // The built-in synth comes first, so that it is device 0 and -1 opens it.
        sources.push_back(MakeSynthSource());
        sources.push_back(MakeAlsaSource());
        return new CompositeMidiOut(std::move(sources));
    }();
    return *real;
}

MidiOutSystem *installed = nullptr;

} // namespace

MidiOutSystem &MidiOut()
{
    // The installed system is not owned here; null falls back to the real one.
    return installed ? *installed : RealMidiOut();
}

MidiOutSystem *SetMidiOut(MidiOutSystem *system)
{
    MidiOutSystem *previous = installed;
    installed = system;
    return previous;
}

} // namespace platform
