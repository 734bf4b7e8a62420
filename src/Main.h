#pragma once
// The main window: beat lights and bar cycle, tempo controls and tap tempo,
// Start/Stop, and the shutdown of the beat clock.

#include "Clock.h"
#include "platform/Ticks.h"

#include <QColor>
#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>

#include "ui_Main.h"

class TShape;

class TformMain : public QDialog {
    Q_OBJECT
public:
    explicit TformMain(platform::TickSource &ticks = platform::SystemTicks(), QWidget *parent = nullptr);
    ~TformMain() override;

    static const QColor Red;
    static const QColor White;
    // The slider positions that carry a mark, besides its two ends.
    static const std::array<int, 37> TempoMarks;
    static QString TempoName(int tempo);

    void ApplyTempo(int value);

    int Beat = 0;
    std::array<TShape *, 4> Lights{};
    TClock *BeatClock = nullptr; // never released: see FormDestroy
    uint32_t LastTap = 0;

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
    void trbTimeChange();
    void edtTimeChange();
    void shpOneMouseDown();

    Ui::TformMain ui;
    platform::TickSource &ticks_;
};
