#pragma once
// The main window and the dialog as the program makes and wires them, on
// virtual time, recorded MIDI devices, a counted system sound, a recorded
// output and a settings folder of its own.

#include "Config.h"
#include "CountingSystemSound.h"
#include "Main.h"
#include "Program.h"
#include "RecordingMidi.h"
#include "Recorders.h"
#include "SettingsFolder.h"
#include "VirtualAlarm.h"
#include "VirtualTicks.h"
#include "platform/settings/Store.h"

#include <QLatin1String>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct Program {
    // `firstInStream`: the first device plays through the program's own
    // stream, as the built-in synth does.
    Program(std::function<void()> storeSetup, bool firstInStream);
    // `devices`: the recorded devices, two outside our stream by default;
    // `bell` and `stream`: a real bell and stream to play through instead
    // of the counted sound and the recorded gain.
    explicit Program(std::function<void()> storeSetup = {},
                     std::vector<RecordingMidi::Device> devices = {{QStringLiteral("First")}, {QStringLiteral("Second")}},
                     platform::SystemSound *bell = nullptr, platform::OutputGain *stream = nullptr);
    // Releasing the windows joins the clock's worker, with no time passing.
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    template <class T> T *main(const char *name) { return form->findChild<T *>(QLatin1String(name)); }
    template <class T> T *dialog(const char *name) { return config->findChild<T *>(QLatin1String(name)); }

    void clickStartStop();
    // Lets one interval pass and waits for its tick to be handled.
    bool beat();
    // Moves time on to `ns` and waits for the tick due there to be handled
    // and the next sleep to begin.
    bool tickAt(int64_t ns);
    // Presses Setup; `inDialog` runs while the dialog is open and closes it.
    void setup(std::function<void()> inDialog);
    // Moves virtual time on to `ns` (rounded up to its millisecond), the
    // clock's worker with it.
    void advanceTo(int64_t ns);
    // Lets the rest of the beat in progress pass, up to the next tick.
    bool finishBeat();
    // The dialog's controls, changed while it is hidden; the beat follows
    // them once handed over, as when the dialog closes.
    void setSubdivision(int n);
    void choose(const char *option, int sound = -1);
    void handOver();

    SettingsFolder settings;
    VirtualTicks ticks;
    VirtualAlarm alarm{ticks};
    RecordingMidi midi;
    CountingSystemSound sound;
    RecordingOutput output;
    RecordingGain gain;
    RecordingErrorBox errorBox;
    QStringList &errors = errorBox.messages;
    platform::TRegistry store{settings.config()};
    std::unique_ptr<TProgram> program;
    TformMain *form = nullptr;
    TformConfig *config = nullptr;
    int handled = 0;
    std::vector<int64_t> instants; // of the handled ticks
};
