#pragma once
// The main window: beat lights and bar cycle, tempo controls and tap tempo,
// Start/Stop, the beat's sound and Setup, and the shutdown of the beat clock.

#include "Clock.h"
#include "Config.h"
#include "Midi.h"
#include "platform/audio/Bell.h"
#include "platform/audio/StreamKeeper.h"
#include "platform/midi/MidiOut.h"
#include "platform/time/Ticks.h"
#include "platform/widgets/ErrorBox.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

#include "ui_Main.h"

class TShape;

class TformMain : public QDialog {
    Q_OBJECT
public:
    // The window plays through `devices` and `sound`, keeps `output` open
    // while the beat runs and sets its volume through `gain`, and shows
    // errors in `errors`.
    TformMain(platform::TickSource &ticks, platform::MidiOutSystem &devices, platform::SystemSound &sound,
              platform::SoundOutput &output, platform::OutputGain &gain, platform::ErrorBox &errors,
              QWidget *parent = nullptr);
    ~TformMain() override;

    static const QColor Red;
    static const QColor White;
    // The slider positions that carry a mark, besides its two ends.
    static const std::array<int, 37> TempoMarks;
    static QString TempoName(int tempo);

    void ApplyTempo(int value);
    // As choosing the bar pattern at `index` (0 to 3) in the list, and as
    // pressing Start; for the command line.
    void ChoosePattern(int index);
    void PressStart();
    // The sound settings dialog whose settings the beat follows.
    void SetConfig(TformConfig *config) { Config = config; }

    int Beat = 0;
    std::array<TShape *, 4> Lights{};
    TClock *BeatClock = nullptr; // never released: see FormDestroy
    uint32_t LastTap = 0;
    std::unique_ptr<TMidiTick> Player;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void ClockTick(TClock *Sender);
    void cboBeatChange();
    void btnStartStopClick();
    void btnCloseClick();
    void btnSetupClick();
    void MakePlayer();
    // The accent's key for a new player: 0 while the accent is off.
    uint8_t AccentNote() const;
    // `first`: the beat turned the first light red.
    void SoundBeat(int64_t instantNs, bool first);
    void trbTimeChange();
    void edtTimeChange();
    void shpOneMouseDown();

    Ui::TformMain ui;
    platform::TickSource &ticks_;
    platform::MidiOutSystem &devices_;
    platform::SystemSound &sound_;
    platform::SoundOutput &output_;
    bool holdingOutput_ = false; // while the beat runs
    platform::OutputGain &gain_;
    platform::ErrorBox &errors_;
    QPointer<TformConfig> Config;
};
