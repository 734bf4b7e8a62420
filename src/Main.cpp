#include "Main.h"

#include "Config.h"
#include "platform/widgets/Look.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QShowEvent>
#include <QWindow>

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
    connect(ui.chkMute, &QCheckBox::toggled, this, [this](bool muted) {
        if (muted)
            CancelClicks();
    });
    for (TShape *shape : {ui.shpOne, ui.shpTwo, ui.shpThree, ui.shpFour})
        connect(shape, &TShape::MouseDown, this, [this] { shpOneMouseDown(); });
    lightsTimer_.setSingleShot(true);
    lightsTimer_.setTimerType(Qt::PreciseTimer);
    connect(&lightsTimer_, &QTimer::timeout, this, [this] { ShowDueLights(); });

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
    // The spinner writes the position into the edit, whose change applies it
    // and gives the slider its first tooltip.
    ui.updTime->SetPosition(ui.trbTime->value());
    ui.cboBeat->setCurrentIndex(3);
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
    if (holdingOutput_)
        output_.Release();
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
    // The bar cycle moves on at the tick; the lights show its change when
    // the beat is heard, so that eye and ear get it together.
    constexpr auto later = TShape::Paint::Later;
    const int p = ui.cboBeat->currentIndex();
    bool first = false;
    if (p == 0) {
        TShape *light = Lights[Beat];
        first = light->BrushColor() != Red;
        light->SetBrushColor(first ? Red : White, later);
    } else if (p > 0) {
        first = Beat == 0;
        Lights[Beat]->SetBrushColor(Red, later);
        Lights[(Beat + p) % (p + 1)]->SetBrushColor(White, later);
        Beat = (Beat + 1) % (p + 1);
    }
    // Before the sound: a bar the trainer speeds up has its clicks at the new tempo.
    TrainTempo();
    const int64_t instant = Sender->TickInstant();
    const int64_t heard = SoundBeat(instant, first);
    ShowLightsAt(heard < 0 ? instant : heard - LightsLeadNs, instant);
}

void TformMain::TrainTempo()
{
    const int beats = beatsSinceStart_++;
    if (!Config)
        return;
    const int step = Config->TrainerStep();
    const int beatsPerBar = std::max(1, ui.cboBeat->currentIndex() + 1);
    // This beat begins a bar after a whole number of them, the trainer's.
    if (step <= 0 || beats == 0 || beats % (Config->TrainerBars() * beatsPerBar) != 0)
        return;
    const int tempo = ui.trbTime->value();
    const int next = std::min(tempo + step, Config->TrainerTop());
    if (next > tempo)
        ApplyTempo(next);
}

void TformMain::ShowLightsAt(int64_t atNs, int64_t instantNs)
{
    PendingLights change{atNs, instantNs, {}};
    for (size_t i = 0; i < Lights.size(); ++i)
        change.colours[i] = Lights[i]->BrushColor();
    pendingLights_.push_back(change);
    ShowDueLights();
}

void TformMain::ShowDueLights()
{
    const int64_t now = ticks_.NowNs();
    bool due = false;
    PendingLights shown{};
    while (!pendingLights_.empty() && pendingLights_.front().atNs <= now) {
        shown = pendingLights_.front();
        pendingLights_.pop_front();
        due = true;
    }
    if (due) {
        for (size_t i = 0; i < Lights.size(); ++i)
            Lights[i]->ShowColor(shown.colours[i]);
        emit LightsShown(shown.instantNs);
    }
    if (pendingLights_.empty()) {
        lightsTimer_.stop();
        return;
    }
    // A timer's millisecond is rounded up, so it never fires before its beat.
    const int64_t wait = pendingLights_.front().atNs - now;
    lightsTimer_.start(int((wait + 999999) / 1000000));
}

void TformMain::ShowLightsNow()
{
    pendingLights_.clear();
    lightsTimer_.stop();
    for (TShape *light : Lights)
        light->ShowColor(light->BrushColor());
}

int64_t TformMain::SoundBeat(int64_t instantNs, bool first)
{
    if (ui.chkMute->isChecked() || !Config)
        return -1;
    const int type = Config->SoundType();
    if (type == stNoSound)
        return -1;
    const bool accent = first && Config->Accent();
    const int volume = Config->Volume();
    // The beat sounds a latency after it is posted; by then the gain has
    // finished its ramp.
    gain_.SetGain(VolumeGain(volume));
    int64_t heard = -1;
    if (type == stSystemBeep)
        heard = accent ? sound_.AccentBeep(instantNs) : sound_.MessageBeep(instantNs);
    else if (Player)
        heard = Player->Play(instantNs, accent, volume);
    SoundSubdivisions(instantNs, type, volume);
    return heard;
}

void TformMain::SoundSubdivisions(int64_t instantNs, int type, int volume)
{
    const std::vector<int64_t> instants =
        TSubdivider::Instants(instantNs, BeatClock->Tempo(), Config ? Config->Subdivision() : 1);
    if (instants.empty())
        return;
    if (type == stSystemBeep) {
        for (int64_t instant : instants)
            sound_.SubdivisionBeep(instant);
    } else if (Player && Player->MixedInStream()) {
        // Our stream plays each at its instant, to the sample.
        for (int64_t instant : instants)
            Player->PlaySubdivision(instant, volume);
    } else if (Player) {
        // A device that plays what it gets at once is sent each when it is
        // due, as it is sent the beat's own note at the tick.
        clicks_.Hold(instants, [this, volume](int64_t instant) {
            if (Player)
                Player->PlaySubdivision(instant, volume);
        });
    }
}

void TformMain::CancelClicks()
{
    clicks_.Cancel();
    const int64_t now = ticks_.NowNs();
    sound_.Revoke(now);
    if (Player)
        Player->Revoke(now);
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
    // Only an accent in use has its patch cached.
    return Config && Config->Accent() ? Config->GetAccentNote() : uint8_t(0);
}

void TformMain::btnSetupClick()
{
    if (!Config)
        return;
    BeatClock->Suspend();
    // Whatever happens in the dialog, the pause taken here is given back, so
    // a running beat goes on and a stopped one stays stopped.
    struct Unpause {
        TClock *clock;
        ~Unpause() { clock->Resume(); }
    } unpause{BeatClock.get()};

    CancelClicks();
    int note = -1, device = -1, channel = 9;
    uint8_t accentNote = 0;
    if (Player) {
        note = Player->Note;
        device = Player->DeviceId;
        channel = Player->Channel;
        accentNote = Player->AccentNote;
        Player.reset();
    }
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
    CancelClicks();
    Beat = 0;
    beatsSinceStart_ = 0;
    for (TShape *light : Lights)
        light->SetBrushColor(White);
    ShowLightsNow();
    BeatClock->Resume();
}

void TformMain::btnStartStopClick()
{
    MakePlayer();
    if (BeatClock->Suspended()) {
        ui.btnStartStop->setText(tr("&Stop"));
        // The stream opens now, on its keeper's thread, well before the first beat.
        if (!holdingOutput_)
            output_.Hold();
        holdingOutput_ = true;
        beatsSinceStart_ = 0;
        BeatClock->Resume();
    } else {
        ui.btnStartStop->setText(tr("&Start"));
        BeatClock->Suspend();
        cboBeatChange();
        if (holdingOutput_)
            output_.Release();
        holdingOutput_ = false;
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
    // Clicks placed at the old tempo would fall out of step with the new beat.
    if (value != BeatClock->Tempo())
        CancelClicks();
    BeatClock->SetTempo(value);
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
