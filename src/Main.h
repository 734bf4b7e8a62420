#pragma once
// The main window: beat lights and bar cycle, tempo controls and tap tempo,
// Start/Stop, the beat's sound and Setup, and the shutdown of the beat clock.

#include "BeatPlan.h"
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
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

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
    // The slider positions that carry a mark, besides its two ends.
    static const std::array<int, 37> TempoMarks;
    static QString TempoName(int tempo);

    void ApplyTempo(int value);
    // As choosing the bar pattern at `index` (0 to PatternCount - 1) in the list, and as
    // pressing Start; for the command line.
    void ChoosePattern(int index);
    void PressStart();
    // The tempo and the bar pattern's index the window shows.
    int ShownTempo() const { return ui.trbTime->value(); }
    int Pattern() const { return ui.cboBeat->currentIndex(); }
    // The sound settings dialog whose settings the beat follows: they are
    // handed over now, and again each time it closes.
    void SetConfig(TformConfig *config);
    // The settings the beat follows from the next beat on.
    void ApplySettings(const TBeatSettings &settings);

    int Beat = 0;
    // The lights of the pattern in use: the four squares for "1/1" to
    // "4/4", one narrower light a beat for a longer bar, in the same strip.
    std::vector<TShape *> Lights;
    std::unique_ptr<TClock> BeatClock;
    uint32_t LastTap = 0;
    std::unique_ptr<TMidiTick> Player;

    // The time the practice timer has left, while it runs.
    std::optional<int64_t> TimeLeftNs() const;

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
    void SetupPlayer();
    void chkMuteToggled(bool muted);
    void MakePlayer();
    // The accent's key for a new player: 0 while the accent is off.
    uint8_t AccentNote() const;
    void ShowBeat(const TBeat &beat, int64_t instantNs);
    // The beat's sound and the clicks after it, belonging to `instantNs`.
    void Sound(const TBeat &beat, int64_t instantNs);
    // Whether the beat's sound is played at its instant in our stream, and
    // so can be posted before its tick.
    bool CanPostAhead();
    // Where sounds can be placed ahead, posts each beat within
    // SoundOutput::PostAheadNs of the next tick, the next one at least, for
    // the instant its tick will fall due; what the clock now places
    // elsewhere is posted again. Otherwise each beat sounds at its tick.
    void PostNext();
    // What was posted ahead is taken back, the clicks held for a device
    // outside our stream and the rest of the beat in progress with it.
    void TakeBack();
    // The next beat changed: taken back and, while the beat runs, posted again.
    void Repost();
    void SetClockTempo(int value);
    // The lights for the pattern chosen: how many, where, which begin a group.
    void LayOutLights();
    // The practice timer, from now on, as the settings say; off at 0.
    void StartTimer();
    // The title's time left at `nowNs`, or the plain title when it is off.
    void ShowTimeLeft(int64_t nowNs);
    // As Stop, when the practice time is up.
    void Stop();
    void trbTimeChange();
    void edtTimeChange();
    void shpOneMouseDown();

    Ui::TformMain ui;
    platform::TickSource &ticks_;
    platform::MidiOutSystem &devices_;
    platform::SystemSound &sound_;
    platform::SoundOutput &output_;
    bool running_ = false; // from Start to Stop; the output is held meanwhile
    platform::OutputGain &gain_;
    platform::ErrorBox &errors_;
    QPointer<TformConfig> Config;
    TBeatPlan plan_;
    // The beats whose sounds were posted before their ticks, in order.
    struct TPosted {
        int64_t beat;
        int64_t instant;
    };
    std::deque<TPosted> posted_;
    bool inTick_ = false;      // a tick posts the next beat once, at its end
    TSubdivider clicks_;
    std::array<TShape *, MaxBeatsPerBar> allLights_{};
    std::array<QRect, 4> squares_; // the four lights' places in the form
    QString title_;                // the window's title when no timer runs
    std::optional<int64_t> stopAt_; // when the practice timer stops the beat
    int timerMinutes_ = 0;          // what it was started with
};
