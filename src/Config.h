#pragma once
// The sound settings dialog, with the settings it loads from and saves to the store.

#include "Midi.h"
#include "platform/audio/Bell.h"
#include "platform/audio/StreamKeeper.h"
#include "platform/midi/MidiOut.h"
#include "platform/settings/Store.h"
#include "platform/widgets/ErrorBox.h"

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

#include "ui_Config.h"

// Sound type as the option buttons show it.
enum TSoundType : int { stNoSound = 0, stSystemBeep = 1, stMidi = 2 };

// The modal dialog that holds the sound settings in force: the main window
// reads its controls on every beat. Whenever it hides it shows the stored
// settings again.
class TformConfig : public QDialog {
    Q_OBJECT
public:
    // The dialog tests through `devices` and `sound`, holds `output` open
    // while shown, keeps the settings in `store` and shows errors in `errors`.
    TformConfig(platform::MidiOutSystem &devices, platform::SystemSound &sound, platform::SoundOutput &output,
                platform::TRegistry &store, platform::ErrorBox &errors, QWidget *parent = nullptr);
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
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void FormCreate();
    void FormHide();
    void FormDestroy();
    void btnTestClick();
    void btnOkClick();

    Ui::TformConfig ui;
    platform::MidiOutSystem &devices_;
    platform::SystemSound &sound_;
    platform::SoundOutput &output_;
    bool holdingOutput_ = false; // while shown
    platform::TRegistry &store_;
    platform::ErrorBox &errors_;
};
