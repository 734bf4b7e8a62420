#pragma once
// The system's default sound, as the beat and the dialog's Test play it.

namespace platform {

class SystemSound {
public:
    virtual ~SystemSound();
    virtual void MessageBeep() = 0;
};

// Plays the installed sound.
void MessageBeep();
// Installs `sound` (not owned; null restores the real one); returns the previous.
SystemSound *SetSystemSound(SystemSound *sound);

} // namespace platform
