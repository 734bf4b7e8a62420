#pragma once
// The percussion sounds the beat can be played with, and the sound settings
// dialog with the settings it loads from and saves to the store.

#include "Midi.h"

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

#include "ui_Config.h"

// Each entry: the two-digit General MIDI percussion key, a space, the name.
extern const std::array<const char *, 47> PercussionSounds;

// The key of the entry at `pos` (35 to 81), or 0 when there is no such entry.
uint8_t PercussionKey(int pos);
// The name of the entry at `pos`, as the sound list shows it; empty when
// there is no such entry.
QString PercussionName(int pos);

// Sound type as the option buttons show it.
enum TSoundType : int { stNoSound = 0, stSystemBeep = 1, stMidi = 2 };

// The modal dialog that holds the sound settings in force: the main window
// reads its controls on every beat. Whenever it hides it shows the stored
// settings again.
class TformConfig : public QDialog {
    Q_OBJECT
public:
    explicit TformConfig(QWidget *parent = nullptr);
    ~TformConfig() override;

    int SoundType() const;
    int MidiDeviceIndex() const;
    // The key of the selected sound; raises the list error when none is selected.
    uint8_t GetMidiNote() const;
    int GetMidiChannel() const { return Channel; }

    void LoadSettings();
    void SaveSettings();

    int Channel = 9;
    std::unique_ptr<TMidiTick> TestTick;

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void FormCreate();
    void FormHide();
    void FormDestroy();
    void btnTestClick();
    void btnOkClick();

    Ui::TformConfig ui;
};
