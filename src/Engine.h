#pragma once
// Everything the windows play through, built once by the program's entry in
// the order of its dependencies and released in reverse.

#include "platform/audio/AudioOut.h"
#include "platform/audio/Bell.h"
#include "platform/audio/BuiltInSynth.h"
#include "platform/audio/ServerNews.h"
#include "platform/audio/StreamKeeper.h"
#include "platform/midi/MidiOut.h"
#include "platform/settings/Store.h"
#include "platform/time/Alarm.h"
#include "platform/time/Realtime.h"
#include "platform/time/Ticks.h"
#include "platform/widgets/ErrorBox.h"

struct TEngine {
    TEngine();

    platform::RealtimePriority realtime; // for the clock's worker and the audio callback
    platform::SystemTicks ticks;
    platform::PreciseAlarm alarm{ticks}; // sends clicks between beats to devices outside our stream
    platform::ServerNews serverNews; // what the sound server did to the stream, told by the keeper
    platform::AudioOut output;     // the one stream, opened by the keeper below
    platform::BuiltInSynth synth;  // loads its SoundFont in the background
    platform::BellSound bell;      // decodes the theme's bell in the background
    // Built after the synth and the bell, so that it closes the stream
    // before either goes.
    platform::StreamKeeper keeper;
    platform::CompositeMidiOut devices; // the built-in synth first, then ALSA ports
    platform::TRegistry store;
    platform::ErrorBox errorBox;
};
