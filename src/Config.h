#pragma once
// The sound settings dialog, with the settings it loads from and saves to the store.

#include "BeatPlan.h"
#include "Midi.h"
#include "platform/audio/Bell.h"
#include "platform/audio/StreamKeeper.h"
#include "platform/midi/MidiOut.h"
#include "platform/settings/Store.h"
#include "platform/widgets/ErrorBox.h"

#include <QDialog>
#include <QString>
#include <QToolButton>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ui_Config.h"

// The modal dialog that holds the sound settings in force. Whenever it hides
// it shows the stored settings again and hands the beat's over.
class TformConfig : public QDialog {
    Q_OBJECT
public:
    // The dialog tests through `devices` and `sound`, holds `output` open
    // while shown and sets its volume through `gain`, keeps the settings in
    // `store` and shows errors in `errors`.
    TformConfig(platform::MidiOutSystem &devices, platform::SystemSound &sound, platform::SoundOutput &output,
                platform::OutputGain &gain, platform::TRegistry &store, platform::ErrorBox &errors,
                QWidget *parent = nullptr);
    ~TformConfig() override;

    int SoundType() const;
    int MidiDeviceIndex() const;
    // The key of the selected sound; raises the list error when none is selected.
    uint8_t GetMidiNote() const;
    int GetMidiChannel() const { return Channel; }
    // Whether the beat that turns the first light red sounds differently.
    bool Accent() const;
    // The key of the accent's sound (the default's when none is selected).
    uint8_t GetAccentNote() const;
    // The beat's volume, 0 to 100 %.
    int Volume() const;
    // Clicks per beat: 1 for the beat alone, up to 4 (sixteenths).
    int Subdivision() const;
    // The tempo trainer: so many BPM faster (0: off) every so many bars, up
    // to a tempo it never passes.
    int TrainerStep() const;
    int TrainerBars() const;
    int TrainerTop() const;
    // One bar of accents after Start before the beat.
    bool CountIn() const;
    // Minutes from Start to a stop of its own; 0: off.
    int StopAfter() const;
    // The levels of `pattern`'s beats, a digit each (0 silent to 3 strong):
    // those set, or the default the accent gives.
    QString Levels(int pattern) const;
    // The settings a beat follows, as the controls hold them.
    TBeatSettings BeatSettings() const;
    // The bar pattern whose beats' levels the dialog shows, as in the main window.
    void SetPattern(int pattern);
    int Pattern() const { return pattern_; }

    // Defaults of the values added after the first four.
    static constexpr int DefaultAccentSound = 17; // "High Wood Block"
    static constexpr int DefaultVolume = 100;
    static constexpr int DefaultSubdivision = 1;
    // The trainer is off; these are what it shows until turned on.
    static constexpr int DefaultTrainerStep = 2;
    static constexpr int DefaultTrainerBars = 4;
    static constexpr int DefaultTrainerTop = 120;
    // What the timer shows until turned on.
    static constexpr int DefaultStopAfter = 10;
    // The main window's tempo and bar pattern ("4/4") when none is stored.
    static constexpr int DefaultTempo = 96;
    static constexpr int DefaultBeats = 3;

    // The tempo and the bar pattern (0 to PatternCount - 1) the main window last closed
    // with, or the defaults; a bad stored value is said in the log.
    struct Beat {
        int tempo;
        int beats;
    };
    Beat LoadBeat();
    // Stores them; never raises: a failure is a line in the log.
    void SaveBeat(Beat beat);

    // Loads every value that reads; a value that does not keeps what its
    // control shows. Then raises the first of the older four's errors.
    void LoadSettings();
    // All values in one write: the file holds the whole set or none of it.
    void SaveSettings();

    int Channel = 9;
    std::unique_ptr<TMidiTick> TestTick;

signals:
    // The dialog closed, by OK or Cancel, with these settings in force.
    void SettingsInForce(const TBeatSettings &settings);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // What the controls and Channel hold, for going back to on Cancel.
    struct Choices {
        int soundType, device, sound, channel;
        std::vector<int> added; // in the order of the added values' table
        std::array<QString, PatternCount> levels; // empty: the default
    };
    Choices Shown() const;
    void Show(const Choices &choices);

    void FormCreate();
    void FormHide();
    void FormDestroy();
    void btnTestClick();
    void btnOkClick();
    void optMidiToggled();
    void trbVolumeChange();
    void chkTrainerToggled();
    void chkStopAfterToggled();
    // Steps the level of beat `index` of the pattern shown.
    void LevelClick(int index);
    // The level buttons and their caption for the pattern shown.
    void ShowLevels();
    // What OK saves, in the order it is written.
    std::vector<std::pair<QString, platform::TRegistry::Value>> SettingsValues(const Choices &choices) const;
    // Says on standard error, once, why the stored settings cannot be saved.
    void TellIfReadOnly();

    Ui::TformConfig ui;
    platform::MidiOutSystem &devices_;
    platform::SystemSound &sound_;
    platform::SoundOutput &output_;
    bool holdingOutput_ = false; // while shown
    platform::OutputGain &gain_;
    platform::TRegistry &store_;
    platform::ErrorBox &errors_;
    Choices opened_{}; // as the dialog was shown
    bool toldReadOnly_ = false;
    int pattern_ = DefaultBeats;
    std::array<QString, PatternCount> levels_; // set per pattern; empty: the default
    std::array<bool, PatternCount> levelsStored_{}; // the file holds a value to write over
    std::array<QToolButton *, MaxBeatsPerBar> levelButtons_{};
};
