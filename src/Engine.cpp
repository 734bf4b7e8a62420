/*
 * Builds every member of the engine, handing each the stream, clock or synth it plays through, and
 * orders the MIDI sources so the built-in synth precedes the ALSA ports.
 */
#include "Engine.h"

#include "platform/audio/SystemAudioDevice.h"
#include "platform/audio/SoundFont.h"
#include "platform/midi/AlsaMidi.h"
#include "platform/midi/SynthMidi.h"
#include "platform/settings/XdgDirs.h"

#include <QApplication>

namespace {

// Returns the sources the composite device list is made from; their order here decides how devices
// are numbered.
std::vector<std::unique_ptr<platform::MidiOutSystem>> MidiSources(platform::BuiltInSynth &synth,
                                                                   platform::AudioOut &output)
{
    std::vector<std::unique_ptr<platform::MidiOutSystem>> sources;
    // The built-in synth comes first, so that it is device 0 and -1 opens it.
    sources.push_back(std::make_unique<platform::SynthMidiOut>(synth, output));
    sources.push_back(platform::MakeAlsaSource());
    return sources;
}

} // namespace

// Members are built in their declaration order in the header, not in this list's order. The keeper
// is given a callback that raises the priority of the thread whose id it passes.
TEngine::TEngine()
    : ticks(&realtime),
      output(std::make_unique<platform::SystemAudioDevice>(platform::SoundSystems::Real(&serverNews)), ticks),
      synth(output, platform::FindSoundFonts(platform::SoundFontCandidates(platform::SoundFontDataDirs()))),
      bell(output, [] { QApplication::beep(); }),
      keeper(output, ticks, [this](int tid) { realtime.Raise(tid); }, platform::SoundServerFolders(), &serverNews),
      devices(MidiSources(synth, output)),
      store(platform::XdgConfigHome())
{
}
