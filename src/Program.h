#pragma once
// The program's two windows, made and wired as its entry makes them: the
// main window first, then the sound settings dialog it follows.

#include "Config.h"
#include "Main.h"

#include <memory>

class TProgram {
public:
    // The main window starts at the tempo and bar pattern it last closed
    // with, and stores them whenever it closes and when the session
    // manager asks the program to keep its data. Clicks between the beats go
    // to a device outside our stream when `alarm` rings.
    TProgram(platform::TickSource &ticks, platform::MidiOutSystem &devices, platform::SystemSound &sound,
             platform::SoundOutput &output, platform::OutputGain &gain, platform::TRegistry &store,
             platform::ErrorBox &errors, platform::Alarm &alarm);
    // As above, with a precise timer on `ticks` of its own as the alarm.
    TProgram(platform::TickSource &ticks, platform::MidiOutSystem &devices, platform::SystemSound &sound,
             platform::SoundOutput &output, platform::OutputGain &gain, platform::TRegistry &store,
             platform::ErrorBox &errors);
    // The dialog is released first, then the main window; no tick is handled
    // between the two, as nothing on this path processes events.
    ~TProgram();
    TProgram(const TProgram &) = delete;
    TProgram &operator=(const TProgram &) = delete;

    TformMain &formMain() const { return *formMain_; }
    TformConfig &formConfig() const { return *formConfig_; }

    // Ends the program as Exit does, when the desktop asks (logout,
    // shutdown): an open dialog as by Cancel first, so that what is kept
    // is what was in force.
    void End();

private:
    void Wire();

    std::unique_ptr<platform::Alarm> ownAlarm_; // outlives the windows
    std::unique_ptr<TformMain> formMain_;
    std::unique_ptr<TformConfig> formConfig_;
};
