#pragma once
// The main window: beat lights and bar cycle, tempo controls and tap tempo,
// Start/Stop, the beat's sound and Setup, and the shutdown of the beat clock.

#include "Clock.h"
#include "Config.h"
#include "Midi.h"
#include "Subdivider.h"
#include "platform/audio/Bell.h"
#include "platform/audio/StreamKeeper.h"
#include "platform/midi/MidiOut.h"
#include "platform/time/Alarm.h"
#include "platform/time/Ticks.h"
#include "platform/widgets/ErrorBox.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>

#include "ui_Main.h"

class TShape;

class TformMain : public QDialog {
    Q_OBJECT
public:
    // The window plays through `devices` and `sound`, keeps `output` open
    // while the beat runs and sets its volume through `gain`, sends clicks
    // between the beats to a device outside our stream when `alarm` rings,
    // and shows errors in `errors`.
    TformMain(platform::TickSource &ticks, platform::MidiOutSystem &devices, platform::SystemSound &sound,
              platform::SoundOutput &output, platform::OutputGain &gain, platform::Alarm &alarm,
              platform::ErrorBox &errors, QWidget *parent = nullptr);
    ~TformMain() override;

    static const QColor Red;
    static const QColor White;
    // Lights for a beat heard through our stream are recoloured this long
    // before it sounds. A flash that leads a click a little is seen as with
    // it, one that trails it as late; the UI thread also wakes a few ms
    // late at times, and a screen adds up to a frame after the recolour.
    static constexpr int64_t LightsLeadNs = 5'000'000;
    // The slider positions that carry a mark, besides its two ends.
    static const std::array<int, 37> TempoMarks;
    static QString TempoName(int tempo);

    void ApplyTempo(int value);
    // As choosing the bar pattern at `index` (0 to 3) in the list, and as
    // pressing Start; for the command line.
    void ChoosePattern(int index);
    void PressStart();
    // The tempo and the bar pattern's index the window shows.
    int ShownTempo() const { return ui.trbTime->value(); }
    int Pattern() const { return ui.cboBeat->currentIndex(); }
    // The sound settings dialog whose settings the beat follows.
    void SetConfig(TformConfig *config) { Config = config; }

    // Paints the light changes whose beats are heard by now.
    void ShowDueLights();

    int Beat = 0;
    std::array<TShape *, 4> Lights{};
    std::unique_ptr<TClock> BeatClock;
    uint32_t LastTap = 0;
    std::unique_ptr<TMidiTick> Player;

signals:
    // The lights were painted for the beat whose instant is `instantNs`.
    void LightsShown(qint64 instantNs);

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
    // `first`: the beat turned the first light red. Returns when the beat
    // will be heard, or -1 when it sounds at once or not at all.
    int64_t SoundBeat(int64_t instantNs, bool first);
    // The lights as they now stand are painted at `atNs` (at once when
    // that has passed), as the beat of `instantNs`.
    void ShowLightsAt(int64_t atNs, int64_t instantNs);
    void ShowLightsNow();
    // The clicks between this beat and the next, of the beat's own sound.
    void SoundSubdivisions(int64_t instantNs, int type, int volume);
    // Clicks not yet heard are not going to be: the beat stopped, paused,
    // fell silent or changed its pattern or tempo.
    void CancelClicks();
    // The tempo trainer, at each beat: after every so many whole bars since
    // Start, the tempo rises by its step, never past its top.
    void TrainTempo();
    void SetClockTempo(int value);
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
    // Light changes waiting for their beat to be heard, in order.
    struct PendingLights {
        int64_t atNs;
        int64_t instantNs;
        std::array<QColor, 4> colours;
    };
    std::deque<PendingLights> pendingLights_;
    QTimer lightsTimer_;
    TSubdivider clicks_;
    int beatsSinceStart_ = 0; // counted by the trainer
};
