#include "Main.h"

#include "Config.h"
#include "platform/widgets/Look.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace {
// Beats placed by summing periods and by the clock's anchor differ by the
// periods' rounding, a few nanoseconds.
constexpr int64_t SameInstantNs = 1000;
} // namespace

const QColor TformMain::Red(0xFF, 0x00, 0x00);
const QColor TformMain::White(0xFF, 0xFF, 0xFF);

const std::array<int, 37> TformMain::TempoMarks = {
    42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 63, 66, 69, 72, 76, 80, 84, 88, 92,
    96, 100, 104, 108, 112, 116, 120, 126, 132, 138, 144, 152, 160, 168, 176, 184, 192, 200};

TformMain::TformMain(platform::TickSource &ticks, platform::MidiOutSystem &devices, platform::SystemSound &sound,
                     platform::SoundOutput &output, platform::OutputGain &gain, platform::Alarm &alarm,
                     platform::ErrorBox &errors, QWidget *parent)
    : QDialog(parent), ticks_(ticks), devices_(devices), sound_(sound), output_(output), gain_(gain),
      errors_(errors), clicks_(alarm)
{
    ui.setupUi(this);
    platform::SetUpDialogWindow(this, QSize(541, 114), QPoint(199, 109));
    ui.updTime->SetAssociate(ui.edtTime);
    ui.updTime->SetRange(40, 208);

    connect(ui.trbTime, &QSlider::valueChanged, this, [this] { trbTimeChange(); });
    connect(ui.edtTime, &QLineEdit::textChanged, this, [this] { edtTimeChange(); });
    connect(ui.cboBeat, qOverload<int>(&QComboBox::activated), this, [this] { cboBeatChange(); });
    connect(ui.btnStartStop, &QPushButton::clicked, this, [this] { platform::guarded(errors_, [this] { btnStartStopClick(); }); });
    connect(ui.btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    connect(ui.btnSetup, &QPushButton::clicked, this, [this] { platform::guarded(errors_, [this] { btnSetupClick(); }); });
    connect(ui.chkMute, &QCheckBox::toggled, this, [this](bool muted) { chkMuteToggled(muted); });
    // The four squares of the form; a longer bar's lights share their strip.
    allLights_ = {ui.shpOne, ui.shpTwo, ui.shpThree, ui.shpFour};
    for (size_t i = 0; i < 4; ++i)
        squares_[i] = allLights_[i]->geometry();
    for (size_t i = 4; i < allLights_.size(); ++i) {
        allLights_[i] = new TShape(this);
        allLights_[i]->setObjectName(QStringLiteral("shpBeat%1").arg(i + 1));
        allLights_[i]->hide();
    }
    for (TShape *shape : allLights_)
        connect(shape, &TShape::MouseDown, this, [this] { shpOneMouseDown(); });

    FormCreate();
}

TformMain::~TformMain()
{
    FormDestroy();
}

void TformMain::FormCreate()
{
    BeatClock = std::make_unique<TClock>(true, ticks_);
    LastTap = 0;
    Beat = 0;
    Lights = {ui.shpOne, ui.shpTwo, ui.shpThree, ui.shpFour};
    title_ = windowTitle();
    // The spinner writes the position into the edit, whose change applies it
    // and gives the slider its first tooltip.
    ui.updTime->SetPosition(ui.trbTime->value());
    ui.cboBeat->setCurrentIndex(3);
    plan_.SetPattern(ui.cboBeat->currentIndex());
    BeatClock->SetTempo(ui.trbTime->value());
    BeatClock->SetOnTick([this](TClock *Sender) { ClockTick(Sender); });
}

void TformMain::FormShow()
{
    for (int mark : TempoMarks)
        ui.trbTime->SetTick(mark);
}

void TformMain::FormDestroy()
{
    BeatClock->Suspend();
    BeatClock->SetOnTick(nullptr);
    BeatClock->SetInterval(1);
    BeatClock->Terminate();
    while (BeatClock->Suspended())
        BeatClock->Resume();
    // Terminate woke the worker from any sleep; releasing the clock joins it,
    // so nothing of the beat outlives the window.
    BeatClock.reset();
    clicks_.Cancel();
    Player.reset();
    if (running_) {
        // What was posted ahead would sound after the window has gone.
        output_.Silence(ticks_.NowNs());
        output_.Release();
    }
}

void TformMain::SetConfig(TformConfig *config)
{
    Config = config;
    if (!config)
        return;
    connect(config, &TformConfig::SettingsInForce, this, [this](const TBeatSettings &settings) {
        ApplySettings(settings);
    });
    ApplySettings(config->BeatSettings());
}

void TformMain::ApplySettings(const TBeatSettings &settings)
{
    plan_.Configure(settings);
    // A new practice time counts from when it was set.
    if (running_ && settings.stopAfter != timerMinutes_)
        StartTimer();
    Repost();
}

void TformMain::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TformMain::keyPressEvent(QKeyEvent *event)
{
    // Escape would reject the dialog and end the program; it does nothing here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TformMain::ClockTick(TClock *Sender)
{
    const int64_t instant = Sender->TickInstant();
    // The practice time is up: this beat was not posted, and is not played.
    if (stopAt_ && instant >= *stopAt_) {
        Stop();
        return;
    }
    const int64_t k = plan_.Next();
    const TBeat beat = plan_.Beat(k, BeatClock->Tempo());
    plan_.Advance();
    // While the tick runs, what it changes is posted once, at its end.
    inTick_ = true;
    // A device that plays what it gets at once gets the beat at its tick.
    bool posted = false;
    while (!posted_.empty() && posted_.front().beat <= k) {
        posted = posted || posted_.front().beat == k;
        posted_.pop_front();
    }
    if (!posted)
        Sound(beat, instant);
    ShowBeat(beat, instant);
    ShowTimeLeft(instant);
    // The stepping beat's clicks were placed at the new tempo when it was
    // posted; the clock takes it up from this tick on.
    if (beat.stepsTempo)
        ApplyTempo(beat.tempo);
    inTick_ = false;
    PostNext();
}

void TformMain::ShowBeat(const TBeat &beat, int64_t instantNs)
{
    for (size_t i = 0; i < Lights.size(); ++i)
        Lights[i]->SetBrushColor(int(i) == beat.light && beat.lit ? Red : White);
    Beat = plan_.Beat(plan_.Next(), BeatClock->Tempo()).light;
    emit LightsShown(instantNs);
}

void TformMain::Sound(const TBeat &beat, int64_t instantNs)
{
    if (beat.level == TBeatLevel::Silent)
        return;
    const TBeatSettings &settings = plan_.Settings();
    const bool strong = beat.level == TBeatLevel::Strong;
    // A soft beat sounds as the clicks between beats do, 10 dB down.
    const bool soft = beat.level == TBeatLevel::Soft;
    const int volume = settings.volume;
    const std::vector<int64_t> clicks = TSubdivider::Instants(instantNs, beat.tempo, beat.clicks);
    gain_.SetGain(VolumeGain(volume));
    if (settings.soundType == stSystemBeep) {
        // A bell that cannot be placed at its instant has no softer sound.
        if (soft && sound_.MixedInStream())
            sound_.SubdivisionBeep(instantNs);
        else
            strong ? sound_.AccentBeep(instantNs) : sound_.MessageBeep(instantNs);
        for (int64_t click : clicks)
            sound_.SubdivisionBeep(click);
    } else if (settings.soundType == stMidi && Player) {
        if (soft)
            Player->PlaySubdivision(instantNs, volume);
        else
            Player->Play(instantNs, strong, volume);
        if (Player->MixedInStream()) {
            // Our stream plays each at its instant, to the sample.
            for (int64_t click : clicks)
                Player->PlaySubdivision(click, volume);
        } else if (!clicks.empty()) {
            // A device that plays what it gets at once is sent each when it
            // is due, as it is sent the beat's own note at the tick.
            clicks_.Hold(clicks, [this, volume](int64_t click) {
                if (Player)
                    Player->PlaySubdivision(click, volume);
            });
        }
    }
}

bool TformMain::CanPostAhead()
{
    switch (plan_.Settings().soundType) {
    case stSystemBeep: return sound_.MixedInStream();
    case stMidi: return Player && Player->MixedInStream();
    default: return false;
    }
}

void TformMain::PostNext()
{
    if (!running_ || BeatClock->Suspended() || !CanPostAhead()) {
        posted_.clear();
        return;
    }
    const int64_t now = ticks_.NowNs();
    const int64_t next = BeatClock->NextTickInstant();
    int64_t k = plan_.Next();
    int64_t instant = next;
    int tempo = BeatClock->Tempo();
    size_t kept = 0;
    // The next beat at least: the stream may ask for its frames before the
    // tick after it.
    while (k == plan_.Next() || instant < next + platform::SoundOutput::PostAheadNs) {
        // Nothing is heard from the practice time's end; its tick stops the beat.
        if (stopAt_ && instant >= *stopAt_)
            break;
        const TBeat beat = plan_.Beat(k, tempo);
        const TPosted *p = kept < posted_.size() ? &posted_[kept] : nullptr;
        // Posted for where the clock places it (to the rounding of its
        // period), or heard already: a tick due and not yet handled.
        if (p && p->beat == k && (std::llabs(p->instant - instant) <= SameInstantNs || p->instant <= now)) {
            ++kept;
        } else {
            if (p) {
                // The clock places it elsewhere (a late tick, or a Start):
                // this beat and those after it are posted again.
                output_.Revoke(std::max(now, p->instant - 1));
                posted_.erase(posted_.begin() + std::ptrdiff_t(kept), posted_.end());
            }
            Sound(beat, instant);
            posted_.push_back({k, instant});
            ++kept;
        }
        // A step of the trainer is taken up at its tick.
        tempo = beat.tempo;
        instant += TClock::PeriodNsAt(tempo);
        ++k;
    }
}

void TformMain::TakeBack()
{
    clicks_.Cancel();
    const int64_t now = ticks_.NowNs();
    output_.Revoke(now);
    // What fell due by now was heard, and the take-back spares it.
    while (!posted_.empty() && posted_.back().instant > now)
        posted_.pop_back();
}

void TformMain::Repost()
{
    if (inTick_ || !running_ || BeatClock->Suspended())
        return;
    TakeBack();
    PostNext();
}

void TformMain::chkMuteToggled(bool muted)
{
    plan_.SetMuted(muted);
    if (!muted) {
        Repost();
    } else if (running_) {
        // Nothing more is heard, the beat in progress included.
        clicks_.Cancel();
        output_.Silence(ticks_.NowNs());
        posted_.clear();
    }
}

void TformMain::MakePlayer()
{
    if (Player || !Config)
        return;
    // The device opens at the first Start even when the beat is to beep.
    const uint8_t note = Config->GetMidiNote();
    const int channel = Config->GetMidiChannel();
    const int device = Config->MidiDeviceIndex();
    Player = std::make_unique<TMidiTick>(devices_, device, note, uint8_t(channel), AccentNote());
}

uint8_t TformMain::AccentNote() const
{
    // Only an accent in use has its patch cached: the accent, a count-in,
    // or a strong beat set in some pattern.
    return plan_.UsesAccent() ? plan_.Settings().accentNote : uint8_t(0);
}

void TformMain::btnSetupClick()
{
    if (!Config)
        return;
    BeatClock->Suspend();
    // The beat pauses while the dialog is open: nothing posted may sound.
    if (running_)
        TakeBack();
    // Whatever happens in the dialog, the pause taken here is given back, so
    // a running beat goes on and a stopped one stays stopped.
    try {
        SetupPlayer();
    } catch (...) {
        BeatClock->Resume();
        PostNext();
        throw;
    }
    BeatClock->Resume();
    PostNext();
}

void TformMain::SetupPlayer()
{
    int note = -1, device = -1, channel = 9;
    uint8_t accentNote = 0;
    if (Player) {
        note = Player->Note;
        device = Player->DeviceId;
        channel = Player->Channel;
        accentNote = Player->AccentNote;
        Player.reset();
    }
    // The dialog shows the levels of the bar in use.
    Config->SetPattern(Pattern());
    // The dialog has no parent widget; without a transient parent a Wayland
    // compositor shows it as a window of its own, not attached to this one.
    Config->winId();
    Config->windowHandle()->setTransientParent(windowHandle());
    if (Config->exec() == QDialog::Accepted) {
        note = Config->GetMidiNote();
        device = Config->MidiDeviceIndex();
        channel = Config->GetMidiChannel();
        accentNote = AccentNote();
    }
    if (note >= 0)
        Player = std::make_unique<TMidiTick>(devices_, device, uint8_t(note), uint8_t(channel), accentNote);
}

void TformMain::cboBeatChange()
{
    BeatClock->Suspend();
    Beat = 0;
    plan_.SetPattern(ui.cboBeat->currentIndex());
    LayOutLights();
    for (TShape *light : allLights_)
        light->SetBrushColor(White);
    BeatClock->Resume();
    // A running beat goes on with the new bar's first beat.
    Repost();
}

void TformMain::btnStartStopClick()
{
    MakePlayer();
    if (BeatClock->Suspended()) {
        ui.btnStartStop->setText(tr("&Stop"));
        // The stream opens now, on its keeper's thread; what is posted while
        // it opens waits for it.
        if (!running_)
            output_.Hold();
        running_ = true;
        plan_.Restart(plan_.Settings().countIn);
        StartTimer();
        BeatClock->Resume();
        PostNext();
    } else {
        Stop();
    }
}

void TformMain::Stop()
{
    ui.btnStartStop->setText(tr("&Start"));
    BeatClock->Suspend();
    running_ = false;
    clicks_.Cancel();
    output_.Silence(ticks_.NowNs());
    posted_.clear();
    stopAt_.reset();
    timerMinutes_ = 0;
    ShowTimeLeft(ticks_.NowNs());
    cboBeatChange();
    output_.Release();
}

void TformMain::StartTimer()
{
    timerMinutes_ = plan_.Settings().stopAfter;
    const int64_t now = ticks_.NowNs();
    if (timerMinutes_ > 0)
        stopAt_ = now + int64_t(timerMinutes_) * 60'000'000'000;
    else
        stopAt_.reset();
    ShowTimeLeft(now);
}

std::optional<int64_t> TformMain::TimeLeftNs() const
{
    if (!stopAt_)
        return std::nullopt;
    return std::max<int64_t>(0, *stopAt_ - ticks_.NowNs());
}

void TformMain::ShowTimeLeft(int64_t nowNs)
{
    QString title = title_;
    if (stopAt_) {
        // Whole seconds, rounded up: the title reads 0:00 only when the time is up.
        const int64_t left = std::max<int64_t>(0, *stopAt_ - nowNs);
        const int64_t seconds = (left + 999'999'999) / 1'000'000'000;
        title = QStringLiteral("%1 - %2:%3").arg(title_).arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    // Called at every tick: the window system hears only of a change.
    if (title != windowTitle())
        setWindowTitle(title);
}

void TformMain::LayOutLights()
{
    const int pattern = plan_.Pattern();
    const int beats = TBeatPlan::BeatsPerBar(pattern);
    Lights.clear();
    if (beats <= 4) {
        // "1/1" to "4/4" keep the form's four squares, used or not.
        for (size_t i = 0; i < allLights_.size(); ++i) {
            allLights_[i]->setVisible(i < 4);
            allLights_[i]->SetMarked(false);
            if (i < 4) {
                allLights_[i]->setGeometry(squares_[i]);
                Lights.push_back(allLights_[i]);
            }
        }
        return;
    }
    // One light a beat across the four squares' strip; a wider gap and a
    // heavy outline where a group begins.
    const bool compound = TBeatPlan::Compound(pattern);
    const int gap = 4, groupGap = 11;
    const QRect strip = squares_.front().united(squares_.back());
    auto gapBefore = [&](int i) { return compound && TBeatPlan::GroupStart(pattern, i) ? groupGap : gap; };
    int gaps = 0;
    for (int i = 1; i < beats; ++i)
        gaps += gapBefore(i);
    const int width = (strip.width() - gaps) / beats;
    int x = strip.left();
    for (int i = 0; i < int(allLights_.size()); ++i) {
        TShape *light = allLights_[size_t(i)];
        if (i >= beats) {
            light->hide();
            continue;
        }
        if (i > 0)
            x += gapBefore(i);
        light->setGeometry(x, strip.top(), width, strip.height());
        light->SetMarked(compound && TBeatPlan::GroupStart(pattern, i));
        light->show();
        Lights.push_back(light);
        x += width;
    }
}

void TformMain::ChoosePattern(int index)
{
    if (index < 0 || index >= ui.cboBeat->count())
        return;
    ui.cboBeat->setCurrentIndex(index);
    cboBeatChange();
}

void TformMain::PressStart()
{
    if (BeatClock->Suspended())
        ui.btnStartStop->click();
}

void TformMain::btnCloseClick()
{
    close();
}

QString TformMain::TempoName(int tempo)
{
    if (tempo >= 40 && tempo <= 59)
        return QStringLiteral("Largo");
    if (tempo >= 60 && tempo <= 68)
        return QStringLiteral("Larghetto");
    if (tempo >= 69 && tempo <= 79)
        return QStringLiteral("Adagio");
    if (tempo >= 80 && tempo <= 111)
        return QStringLiteral("Andante");
    if (tempo >= 112 && tempo <= 125)
        return QStringLiteral("Moderato");
    if (tempo >= 126 && tempo <= 167)
        return QStringLiteral("Allegro");
    if (tempo >= 168 && tempo <= 208)
        return QStringLiteral("Presto");
    return QString();
}

void TformMain::ApplyTempo(int value)
{
    if (value < ui.trbTime->minimum() || value > ui.trbTime->maximum())
        return;
    ui.trbTime->setValue(value);
    ui.updTime->SetPosition(value);
    SetClockTempo(value);
    ui.trbTime->setToolTip(TempoName(value));
}

void TformMain::trbTimeChange()
{
    ui.updTime->SetPosition(int16_t(ui.trbTime->value()));
    SetClockTempo(ui.trbTime->value());
}

void TformMain::SetClockTempo(int value)
{
    if (value == BeatClock->Tempo())
        return;
    BeatClock->SetTempo(value);
    // What was placed at the old tempo would fall out of step with the new beat.
    Repost();
}

void TformMain::edtTimeChange()
{
    ApplyTempo(int16_t(ui.updTime->Position()));
}

void TformMain::shpOneMouseDown()
{
    const uint32_t now = ticks_.GetTickCount();
    if (LastTap == 0) {
        LastTap = now;
        return;
    }
    const int32_t delta = int32_t(now - LastTap);
    LastTap = now;
    // Two taps too close together, or a clock that went back, set nothing.
    if (delta <= 0)
        return;
    // 60000 / delta, rounded to nearest with ties to even, in exact integers.
    int32_t tempo = 60000 / delta;
    const int32_t twiceRemainder = 2 * (60000 % delta);
    if (twiceRemainder > delta || (twiceRemainder == delta && tempo % 2 != 0))
        ++tempo;
    ApplyTempo(tempo);
}
