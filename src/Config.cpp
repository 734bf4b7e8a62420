#include "Config.h"

#include "Catalogue.h"

#include "platform/widgets/Look.h"

#include <QGroupBox>
#include <QHideEvent>
#include <QShowEvent>

namespace {

const QString SettingsKey = QStringLiteral("Software\\Quorvane\\Taktolo");

// A value the first settings files did not have. Missing, it is its default
// without a word, as in every file written before it; of another type or out
// of range, its default too, said in the log. Neither shows the error box.
int ReadAddedValue(platform::TRegistry &store, const QString &name, int lowest, int highest, int fallback)
{
    int32_t value = 0;
    try {
        value = store.ReadInteger(name);
    } catch (const platform::StoreError &e) {
        // The store tells a value of another type by its message alone; a
        // missing value and one too long for 4 bytes share the other one.
        if (e.message() == QStringLiteral("Invalid data type for '%1'").arg(name))
            qWarning("Settings: %s is not a 32-bit integer; using %d", qPrintable(name), fallback);
        return fallback;
    }
    if (value < lowest || value > highest) {
        qWarning("Settings: %s is %d, outside %d to %d; using %d", qPrintable(name), value, lowest, highest,
                 fallback);
        return fallback;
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
    // The classic 378 x 131, and below it the beat's own group.
    platform::SetUpDialogWindow(this, QSize(378, 219), QPoint(234, 104));
    // The frame line runs through the middle of the title, as in the classic
    // layout these positions were made for; the style's own would put it
    // under the title, across the first option button.
    for (QGroupBox *group : {ui.grpSound, ui.grpMidi, ui.grpBeat})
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
    ui.cboAccentSound->setCurrentIndex(DefaultAccentSound);
    ui.chkAccent->setChecked(false);
    ui.trbVolume->setValue(DefaultVolume);
    trbVolumeChange();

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
    LoadSettings();
}

void TformConfig::LoadSettings()
{
    platform::TRegistry &store = store_;
    if (!store.OpenKey(SettingsKey, false))
        return;
    const platform::TRegistry::Closer closer(store);
    // A position the list does not have leaves it without a selection.
    ui.cboMidiDevice->setCurrentIndex(store.ReadInteger(QStringLiteral("MidiDevice")));
    ui.cboMidiSound->setCurrentIndex(store.ReadInteger(QStringLiteral("MidiSound")));
    switch (store.ReadInteger(QStringLiteral("SoundType"))) {
    case stNoSound: ui.optNoSound->setChecked(true); break;
    case stSystemBeep: ui.optSystemBeep->setChecked(true); break;
    case stMidi: ui.optMidi->setChecked(true); break;
    default: break;
    }
    Channel = store.ReadInteger(QStringLiteral("MidiChannel"));
    ui.chkAccent->setChecked(ReadAddedValue(store, QStringLiteral("Accent"), 0, 1, 0) == 1);
    ui.cboAccentSound->setCurrentIndex(
        ReadAddedValue(store, QStringLiteral("AccentSound"), 0, int(PercussionSounds.size()) - 1, DefaultAccentSound));
    ui.trbVolume->setValue(ReadAddedValue(store, QStringLiteral("Volume"), 0, 100, DefaultVolume));
}

void TformConfig::SaveSettings()
{
    platform::TRegistry &store = store_;
    if (!store.OpenKey(SettingsKey, true))
        return;
    const platform::TRegistry::Closer closer(store);
    store.WriteInteger(QStringLiteral("MidiChannel"), Channel);
    store.WriteInteger(QStringLiteral("MidiDevice"), ui.cboMidiDevice->currentIndex());
    store.WriteInteger(QStringLiteral("MidiSound"), ui.cboMidiSound->currentIndex());
    store.WriteInteger(QStringLiteral("SoundType"), SoundType());
    store.WriteInteger(QStringLiteral("Accent"), Accent() ? 1 : 0);
    store.WriteInteger(QStringLiteral("AccentSound"), ui.cboAccentSound->currentIndex());
    store.WriteInteger(QStringLiteral("Volume"), Volume());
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
    if (!event->spontaneous())
        platform::guarded(errors_, [this] { FormHide(); });
}

void TformConfig::FormHide()
{
    LoadSettings();
    TestTick.reset();
}

void TformConfig::FormDestroy()
{
    TestTick.reset();
    if (holdingOutput_)
        output_.Release();
}
