#include "Config.h"

#include "Catalogue.h"

#include "platform/widgets/Look.h"

#include <QGroupBox>
#include <QHideEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace {

const QString SettingsKey = QStringLiteral("Software\\Quorvane\\Taktolo");

// A value the first settings files did not have, and the control that shows
// it. Each is read on its own: missing, it is its default without a word, as
// in every file written before it; of another type, unparsable or out of
// range, its default too, said in the log. Neither shows the error box.
struct AddedValue {
    const char *name;
    int fallback, lowest, highest;
    int (*shown)(const Ui::TformConfig &);
    void (*show)(Ui::TformConfig &, int);
};

const AddedValue AddedValues[] = {
    {"Accent", 0, 0, 1, [](const Ui::TformConfig &ui) { return ui.chkAccent->isChecked() ? 1 : 0; },
     [](Ui::TformConfig &ui, int v) { ui.chkAccent->setChecked(v == 1); }},
    {"AccentSound", TformConfig::DefaultAccentSound, 0, int(PercussionSounds.size()) - 1,
     [](const Ui::TformConfig &ui) { return ui.cboAccentSound->currentIndex(); },
     [](Ui::TformConfig &ui, int v) { ui.cboAccentSound->setCurrentIndex(v); }},
    {"Volume", TformConfig::DefaultVolume, 0, 100, [](const Ui::TformConfig &ui) { return ui.trbVolume->value(); },
     [](Ui::TformConfig &ui, int v) { ui.trbVolume->setValue(v); }},
    {"Subdivision", TformConfig::DefaultSubdivision, 1, 4,
     [](const Ui::TformConfig &ui) { return ui.cboSubdivision->currentIndex() + 1; },
     [](Ui::TformConfig &ui, int v) { ui.cboSubdivision->setCurrentIndex(v - 1); }},
    // 0 is off; off keeps the step the dialog shows, so turning it on offers a sensible one.
    {"TrainerStep", 0, 0, 20,
     [](const Ui::TformConfig &ui) { return ui.chkTrainer->isChecked() ? ui.spnTrainerStep->value() : 0; },
     [](Ui::TformConfig &ui, int v) {
         ui.chkTrainer->setChecked(v > 0);
         ui.spnTrainerStep->setValue(v > 0 ? v : TformConfig::DefaultTrainerStep);
     }},
    {"TrainerBars", TformConfig::DefaultTrainerBars, 1, 16,
     [](const Ui::TformConfig &ui) { return ui.spnTrainerBars->value(); },
     [](Ui::TformConfig &ui, int v) { ui.spnTrainerBars->setValue(v); }},
    {"TrainerTop", TformConfig::DefaultTrainerTop, 40, 208,
     [](const Ui::TformConfig &ui) { return ui.spnTrainerTop->value(); },
     [](Ui::TformConfig &ui, int v) { ui.spnTrainerTop->setValue(v); }},
    {"CountIn", 0, 0, 1, [](const Ui::TformConfig &ui) { return ui.chkCountIn->isChecked() ? 1 : 0; },
     [](Ui::TformConfig &ui, int v) { ui.chkCountIn->setChecked(v == 1); }},
    // As the trainer's step: off keeps a sensible number to turn on with.
    {"StopAfter", 0, 0, 120,
     [](const Ui::TformConfig &ui) { return ui.chkStopAfter->isChecked() ? ui.spnStopAfter->value() : 0; },
     [](Ui::TformConfig &ui, int v) {
         ui.chkStopAfter->setChecked(v > 0);
         ui.spnStopAfter->setValue(v > 0 ? v : TformConfig::DefaultStopAfter);
     }},
};

// The main window's, read and written apart from the dialog's controls.
const AddedValue LastTempo{"Tempo", TformConfig::DefaultTempo, 40, 208, nullptr, nullptr};
const AddedValue LastBeats{"Beats", TformConfig::DefaultBeats, 0, PatternCount - 1, nullptr, nullptr};

const char *const PatternNames[PatternCount] = {"1/1", "2/4", "3/4", "4/4", "5/4", "6/8", "7/8", "9/8", "12/8"};
const char *const LevelNames[] = {"silent", "soft", "normal", "strong"};

QString LevelsName(int pattern)
{
    return QStringLiteral("Levels%1").arg(pattern);
}

// A pattern's levels as stored, read as the added values are: missing, the
// default without a word; not text, or not a digit 0 to 3 for each beat of
// the bar, the default too, said in the log. Empty stands for the default.
QString ReadLevels(const platform::TKeyValues &values, int pattern)
{
    const QString name = LevelsName(pattern);
    if (!values.Has(name))
        return {};
    const std::optional<QString> text = values.ReadText(name);
    if (text && text->isEmpty())
        return {};
    if (!text || !TBeatPlan::FitsPattern(pattern, text->toStdString())) {
        const QString found = values.Found(name);
        qWarning("Settings: %s is %s, not a digit 0 to 3 for each of the %d beats of %s; using the default",
                 qPrintable(name), found.isEmpty() ? "empty" : qPrintable(found), TBeatPlan::BeatsPerBar(pattern),
                 PatternNames[pattern]);
        return {};
    }
    return *text;
}

// A level as a meter: a bar filled to its height, an outline when silent;
// in the button's text colour, so that a dark theme shows it too.
QIcon LevelIcon(int level, const QColor &ink)
{
    QPixmap pixmap(10, 15);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QPen(ink, 1));
    painter.drawRect(0, 0, 9, 14);
    const int filled = level * 13 / 3; // of the 13 rows inside the outline
    if (filled > 0)
        painter.fillRect(1, 14 - filled, 8, filled, ink);
    return QIcon(pixmap);
}

int ReadAddedValue(const platform::TKeyValues &values, const AddedValue &added)
{
    const QString name = QLatin1String(added.name);
    if (!values.Has(name))
        return added.fallback;
    int32_t value = 0;
    try {
        value = values.ReadInteger(name);
    } catch (const platform::StoreError &) {
        const QString found = values.Found(name);
        qWarning("Settings: %s is %s, not a 32-bit integer; using %d", added.name,
                 found.isEmpty() ? "empty" : qPrintable(found), added.fallback);
        return added.fallback;
    }
    if (value < added.lowest || value > added.highest) {
        qWarning("Settings: %s is %d, outside %d to %d; using %d", added.name, value, added.lowest, added.highest,
                 added.fallback);
        return added.fallback;
    }
    return value;
}

} // namespace

TformConfig::TformConfig(platform::MidiOutSystem &devices, platform::SystemSound &sound,
                         platform::SoundOutput &output, platform::OutputGain &gain, platform::TRegistry &store,
                         platform::ErrorBox &errors, QWidget *parent)
    : QDialog(parent), devices_(devices), sound_(sound), output_(output), gain_(gain), store_(store),
      errors_(errors)
{
    ui.setupUi(this);
    // The classic 378 x 131, and below it the beat's group, the practice
    // group and the bar's levels.
    platform::SetUpDialogWindow(this, QSize(378, 423), QPoint(234, 104));
    // The frame line runs through the middle of the title, as in the classic
    // layout these positions were made for; the style's own would put it
    // under the title, across the first option button.
    for (QGroupBox *group : {ui.grpSound, ui.grpMidi, ui.grpBeat, ui.grpPractice, ui.grpLevels})
        group->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
            "QGroupBox::title { subcontrol-origin: margin; left: 7px; padding: 0 2px; }"));
    // Unlike "&Device:", this label follows its caption at the font in use;
    // the 34 x 13 of the form is too small for the fonts we fall back to.
    ui.lblMidiSound->adjustSize();

    connect(ui.btnTest, &QPushButton::clicked, this, [this] { platform::guarded(errors_, [this] { btnTestClick(); }); });
    // The result is OK before saving, so the dialog closes with OK even when saving fails.
    connect(ui.btnOk, &QPushButton::clicked, this, [this] {
        setResult(QDialog::Accepted);
        platform::guarded(errors_, [this] { btnOkClick(); });
        accept();
    });
    connect(ui.btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui.optMidi, &QRadioButton::toggled, this, [this] { optMidiToggled(); });
    connect(ui.trbVolume, &QSlider::valueChanged, this, [this] { trbVolumeChange(); });
    connect(ui.chkTrainer, &QCheckBox::toggled, this, [this] { chkTrainerToggled(); });
    connect(ui.chkStopAfter, &QCheckBox::toggled, this, [this] { chkStopAfterToggled(); });
    // A level left to the default follows the accent.
    connect(ui.chkAccent, &QCheckBox::toggled, this, [this] { ShowLevels(); });

    // One small button a beat, in a row after the caption; the pattern
    // shows as many as its bar has beats. Tab takes them in order.
    QWidget *previous = ui.spnStopAfter;
    for (int i = 0; i < MaxBeatsPerBar; ++i) {
        auto *button = new QToolButton(ui.grpLevels);
        button->setObjectName(QStringLiteral("btnLevel%1").arg(i + 1));
        button->setGeometry(88 + i * 23, 20, 21, 21);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setIconSize(QSize(10, 15));
        connect(button, &QToolButton::clicked, this, [this, i] { LevelClick(i); });
        setTabOrder(previous, button);
        previous = button;
        levelButtons_[size_t(i)] = button;
    }
    ui.lblLevels->setBuddy(levelButtons_[0]);

    platform::guarded(errors_, [this] { FormCreate(); });
}

TformConfig::~TformConfig()
{
    FormDestroy();
}

void TformConfig::FormCreate()
{
    TestTick.reset();

    ui.cboMidiSound->clear();
    for (int i = 0; i < int(PercussionSounds.size()); ++i)
        ui.cboMidiSound->addItem(PercussionName(i), int(PercussionKey(i)));
    ui.cboMidiSound->setCurrentIndex(5);
    ui.cboAccentSound->clear();
    for (int i = 0; i < int(PercussionSounds.size()); ++i)
        ui.cboAccentSound->addItem(PercussionName(i), int(PercussionKey(i)));
    for (const AddedValue &added : AddedValues)
        added.show(ui, added.fallback);
    trbVolumeChange();
    chkTrainerToggled();
    chkStopAfterToggled();
    levels_ = {};
    ShowLevels();

    ui.cboMidiDevice->clear();
    const int devices = devices_.NumDevs();
    // One item per index, whatever the device says, so a position is its index.
    for (int i = 0; i < devices; ++i) {
        const QString name = devices_.ProductName(i);
        ui.cboMidiDevice->addItem(name.isEmpty() ? tr("MIDI output %1").arg(i + 1) : name);
    }

    if (ui.cboMidiDevice->count() > 0) {
        ui.cboMidiDevice->setCurrentIndex(0);
    } else {
        ui.optMidi->setEnabled(false);
        ui.grpMidi->setEnabled(false);
        ui.lblMidiDevice->setEnabled(false);
        ui.lblMidiSound->setEnabled(false);
    }
    Channel = 9;
    optMidiToggled();
    opened_ = Shown();
    LoadSettings();
}

void TformConfig::LoadSettings()
{
    platform::TRegistry &store = store_;
    TellIfReadOnly();
    if (!store.OpenKey(SettingsKey, false))
        return;
    const platform::TRegistry::Closer closer(store);
    const platform::TKeyValues values = store.ReadValues();
    // A value that does not read leaves its control as it was and the
    // loading goes on: the box tells of the first, and an OK later keeps
    // every value that did read.
    std::optional<platform::StoreError> failure;
    auto load = [&](const char *name, auto apply) {
        try {
            apply(values.ReadInteger(QLatin1String(name)));
        } catch (const platform::StoreError &e) {
            if (!failure)
                failure = e;
        }
    };
    // A position the list does not have leaves it without a selection.
    load("MidiDevice", [this](int v) { ui.cboMidiDevice->setCurrentIndex(v); });
    load("MidiSound", [this](int v) { ui.cboMidiSound->setCurrentIndex(v); });
    load("SoundType", [this](int v) {
        switch (v) {
        case stNoSound: ui.optNoSound->setChecked(true); break;
        case stSystemBeep: ui.optSystemBeep->setChecked(true); break;
        case stMidi: ui.optMidi->setChecked(true); break;
        default: break;
        }
    });
    load("MidiChannel", [this](int v) { Channel = v; });
    for (const AddedValue &added : AddedValues)
        added.show(ui, ReadAddedValue(values, added));
    for (int p = 0; p < PatternCount; ++p) {
        levels_[size_t(p)] = ReadLevels(values, p);
        levelsStored_[size_t(p)] = values.Has(LevelsName(p));
    }
    ShowLevels();
    if (failure)
        throw *failure;
}

TformConfig::Beat TformConfig::LoadBeat()
{
    Beat beat{DefaultTempo, DefaultBeats};
    platform::TRegistry &store = store_;
    if (!store.OpenKey(SettingsKey, false))
        return beat;
    const platform::TRegistry::Closer closer(store);
    const platform::TKeyValues values = store.ReadValues();
    beat.tempo = ReadAddedValue(values, LastTempo);
    beat.beats = ReadAddedValue(values, LastBeats);
    return beat;
}

void TformConfig::SaveBeat(Beat beat)
{
    platform::TRegistry &store = store_;
    try {
        // A file holding the tempo alone would fail the loading of the four
        // classic values next time: a new one gets the settings in force too.
        const bool existed = store.OpenKey(SettingsKey, false);
        store.CloseKey();
        if (!store.OpenKey(SettingsKey, true)) {
            TellIfReadOnly();
            return;
        }
        const platform::TRegistry::Closer closer(store);
        std::vector<std::pair<QString, platform::TRegistry::Value>> values;
        // While the dialog is open, what is in force is what it showed when opened.
        if (!existed)
            values = SettingsValues(isVisible() ? opened_ : Shown());
        values.emplace_back(QLatin1String(LastTempo.name), beat.tempo);
        values.emplace_back(QLatin1String(LastBeats.name), beat.beats);
        store.WriteValues(values);
    } catch (const std::exception &e) {
        qWarning("Settings: the tempo and the bar pattern are not kept: %s", e.what());
    }
}

void TformConfig::SaveSettings()
{
    platform::TRegistry &store = store_;
    if (!store.OpenKey(SettingsKey, true)) {
        TellIfReadOnly();
        return;
    }
    const platform::TRegistry::Closer closer(store);
    store.WriteValues(SettingsValues(Shown()));
}

// Once, until the key can be saved again: every load and save would say it.
void TformConfig::TellIfReadOnly()
{
    const QString why = store_.WhyReadOnly(SettingsKey);
    if (!why.isEmpty() && !toldReadOnly_)
        qWarning("Settings: changes cannot be saved: %s", qPrintable(why));
    toldReadOnly_ = !why.isEmpty();
}

std::vector<std::pair<QString, platform::TRegistry::Value>> TformConfig::SettingsValues(const Choices &choices) const
{
    std::vector<std::pair<QString, platform::TRegistry::Value>> values = {
        {QStringLiteral("MidiChannel"), choices.channel},
        {QStringLiteral("MidiDevice"), choices.device},
        {QStringLiteral("MidiSound"), choices.sound},
        {QStringLiteral("SoundType"), choices.soundType},
    };
    for (size_t i = 0; i < std::size(AddedValues) && i < choices.added.size(); ++i)
        values.emplace_back(QLatin1String(AddedValues[i].name), choices.added[i]);
    // Levels left to the default are not written, unless the file has some
    // to write over: empty stands for the default.
    for (int p = 0; p < PatternCount; ++p) {
        const QString &levels = choices.levels[size_t(p)];
        if (!levels.isEmpty() || levelsStored_[size_t(p)])
            values.emplace_back(LevelsName(p), levels);
    }
    return values;
}

TformConfig::Choices TformConfig::Shown() const
{
    Choices choices{SoundType(), ui.cboMidiDevice->currentIndex(), ui.cboMidiSound->currentIndex(), Channel, {}, {}};
    for (const AddedValue &added : AddedValues)
        choices.added.push_back(added.shown(ui));
    choices.levels = levels_;
    return choices;
}

void TformConfig::Show(const Choices &choices)
{
    switch (choices.soundType) {
    case stNoSound: ui.optNoSound->setChecked(true); break;
    case stSystemBeep: ui.optSystemBeep->setChecked(true); break;
    default: ui.optMidi->setChecked(true); break;
    }
    ui.cboMidiDevice->setCurrentIndex(choices.device);
    ui.cboMidiSound->setCurrentIndex(choices.sound);
    Channel = choices.channel;
    for (size_t i = 0; i < choices.added.size() && i < std::size(AddedValues); ++i)
        AddedValues[i].show(ui, choices.added[i]);
    levels_ = choices.levels;
    ShowLevels();
}

int TformConfig::SoundType() const
{
    if (ui.optNoSound->isChecked())
        return stNoSound;
    if (ui.optSystemBeep->isChecked())
        return stSystemBeep;
    return stMidi;
}

int TformConfig::MidiDeviceIndex() const
{
    return ui.cboMidiDevice->currentIndex();
}

uint8_t TformConfig::GetMidiNote() const
{
    const int index = ui.cboMidiSound->currentIndex();
    if (index < 0 || index >= ui.cboMidiSound->count())
        throw platform::AppError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return uint8_t(ui.cboMidiSound->itemData(index).toInt());
}

bool TformConfig::Accent() const
{
    return ui.chkAccent->isChecked();
}

uint8_t TformConfig::GetAccentNote() const
{
    const int index = ui.cboAccentSound->currentIndex();
    return PercussionKey(index >= 0 ? index : DefaultAccentSound);
}

int TformConfig::Volume() const
{
    return ui.trbVolume->value();
}

int TformConfig::Subdivision() const
{
    return ui.cboSubdivision->currentIndex() + 1;
}

int TformConfig::TrainerStep() const
{
    return ui.chkTrainer->isChecked() ? ui.spnTrainerStep->value() : 0;
}

int TformConfig::TrainerBars() const
{
    return ui.spnTrainerBars->value();
}

int TformConfig::TrainerTop() const
{
    return ui.spnTrainerTop->value();
}

bool TformConfig::CountIn() const
{
    return ui.chkCountIn->isChecked();
}

int TformConfig::StopAfter() const
{
    return ui.chkStopAfter->isChecked() ? ui.spnStopAfter->value() : 0;
}

QString TformConfig::Levels(int pattern) const
{
    pattern = std::clamp(pattern, 0, PatternCount - 1);
    const QString &set = levels_[size_t(pattern)];
    return set.isEmpty() ? QString::fromStdString(TBeatPlan::DefaultLevels(pattern, Accent())) : set;
}

void TformConfig::SetPattern(int pattern)
{
    pattern_ = std::clamp(pattern, 0, PatternCount - 1);
    ShowLevels();
}

void TformConfig::ShowLevels()
{
    const QString levels = Levels(pattern_);
    ui.lblLevels->setText(tr("&Levels in %1:").arg(QLatin1String(PatternNames[pattern_])));
    for (int i = 0; i < MaxBeatsPerBar; ++i) {
        QToolButton *button = levelButtons_[size_t(i)];
        if (!button)
            continue;
        const bool used = i < levels.size();
        button->setVisible(used);
        if (!used)
            continue;
        const int level = levels.at(i).digitValue();
        button->setIcon(LevelIcon(level, button->palette().color(QPalette::ButtonText)));
        const QString tip = tr("Beat %1: %2").arg(i + 1).arg(tr(LevelNames[level]));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
    }
}

void TformConfig::LevelClick(int index)
{
    QString levels = Levels(pattern_);
    if (index < 0 || index >= levels.size())
        return;
    // Down a step a click, from silent round to strong.
    const int level = levels.at(index).digitValue();
    levels[index] = QChar(u'0' + (level + 3) % 4);
    const bool isDefault = levels == QString::fromStdString(TBeatPlan::DefaultLevels(pattern_, Accent()));
    levels_[size_t(pattern_)] = isDefault ? QString() : levels;
    ShowLevels();
}

void TformConfig::chkStopAfterToggled()
{
    ui.spnStopAfter->setEnabled(ui.chkStopAfter->isChecked());
    ui.lblStopAfter->setEnabled(ui.chkStopAfter->isChecked());
}

TBeatSettings TformConfig::BeatSettings() const
{
    TBeatSettings settings;
    settings.soundType = SoundType();
    settings.accent = Accent();
    settings.accentNote = GetAccentNote();
    settings.volume = Volume();
    settings.subdivision = Subdivision();
    settings.trainerStep = TrainerStep();
    settings.trainerBars = TrainerBars();
    settings.trainerTop = TrainerTop();
    for (int p = 0; p < PatternCount; ++p)
        settings.levels[size_t(p)] = levels_[size_t(p)].toStdString();
    settings.countIn = CountIn();
    settings.stopAfter = StopAfter();
    return settings;
}

void TformConfig::chkTrainerToggled()
{
    const bool on = ui.chkTrainer->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{ui.spnTrainerStep, ui.lblTrainerBars, ui.spnTrainerBars,
                                                      ui.lblTrainerTop, ui.spnTrainerTop})
        w->setEnabled(on);
}

// Test plays what a beat plays: the accent when it is on, at the set volume.
void TformConfig::btnTestClick()
{
    TestTick.reset();
    const bool accent = Accent();
    if (ui.optSystemBeep->isChecked()) {
        gain_.SetGain(VolumeGain(Volume()));
        accent ? sound_.AccentBeep(platform::AudioOut::Asap) : sound_.MessageBeep(platform::AudioOut::Asap);
    } else if (ui.optMidi->isChecked()) {
        const uint8_t note = GetMidiNote();
        TestTick = std::make_unique<TMidiTick>(devices_, MidiDeviceIndex(), note, uint8_t(Channel),
                                               accent ? GetAccentNote() : uint8_t(0));
        gain_.SetGain(VolumeGain(Volume()));
        TestTick->Play(platform::AudioOut::Asap, accent, Volume());
    }
}

void TformConfig::optMidiToggled()
{
    // The accent's own sound is a MIDI one; the bell's accent is the bell pitched up.
    const bool midi = ui.optMidi->isChecked() && ui.grpMidi->isEnabled();
    ui.lblAccentSound->setEnabled(midi);
    ui.cboAccentSound->setEnabled(midi);
}

void TformConfig::trbVolumeChange()
{
    ui.lblVolumeValue->setText(tr("%1 %").arg(ui.trbVolume->value()));
}

void TformConfig::btnOkClick()
{
    SaveSettings();
}

void TformConfig::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        opened_ = Shown();
    // Open before Test is pressed, so that its sound is heard at once.
    if (!holdingOutput_)
        output_.Hold();
    holdingOutput_ = true;
}

void TformConfig::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (holdingOutput_)
        output_.Release();
    holdingOutput_ = false;
    if (!event->spontaneous()) {
        platform::guarded(errors_, [this] { FormHide(); });
        // Whatever loaded is what the controls show, and what the beat follows.
        emit SettingsInForce(BeatSettings());
    }
}

void TformConfig::FormHide()
{
    // Cancel discards: the choices go back to what was shown, then to what
    // is stored, so that a key not made yet does not keep the changes.
    if (result() != QDialog::Accepted)
        Show(opened_);
    // A key that cannot be saved would take back what OK chose: the choices
    // stay in force for this run instead.
    if (store_.WhyReadOnly(SettingsKey).isEmpty())
        LoadSettings();
    TestTick.reset();
}

void TformConfig::FormDestroy()
{
    TestTick.reset();
    if (holdingOutput_)
        output_.Release();
}
