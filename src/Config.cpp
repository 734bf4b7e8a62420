#include "Config.h"

#include "platform/ErrorBox.h"
#include "platform/Look.h"
#include "platform/MidiOut.h"
#include "platform/Store.h"
#include "platform/SystemSound.h"

#include <QGroupBox>
#include <QHideEvent>

const std::array<const char *, 47> PercussionSounds = {
    "38 Acoustic Snare",   "35 Acoustic Bass Drum", "36 Bass Drum 1",       "69 Cabasa",
    "52 Chinese Cymbal",   "75 Claves",             "42 Closed High Hat",   "56 Cowbell",
    "49 Crash Cymbal 1",   "57 Crash Cymbal 2",     "40 Electric snare",    "39 Hand Clap",
    "50 High Tom",         "60 High Bongo",         "67 High Agogo",        "65 High Timbale",
    "43 High Floor Tom",   "76 High Wood Block",    "48 High-Mid Tom",      "74 Long Guiro",
    "72 Long Whistle",     "68 Low Agogo",          "61 Low Bongo",         "64 Low Conga",
    "41 Low Floor Tom",    "45 Low Tom",            "66 Low Timbale",       "77 Low Wood Block",
    "47 Low-Mid Tom",      "70 Maracas",            "78 Mute Cuica",        "80 Mute Triangle",
    "62 Mute High Conga",  "79 Open Cuica",         "81 Open Triangle",     "46 Open High Hat",
    "63 Open High Conga",  "44 Pedal High Hat",     "53 Ride Bell",         "59 Ride Cymbal 2",
    "51 Ride Cymbal 1",    "73 Short Guiro",        "71 Short Whistle",     "37 Side Stick",
    "55 Splash Cymbal",    "54 Tambourine",         "58 Vibraslap",
};

namespace {

const char *Entry(int pos)
{
    return pos >= 0 && pos < int(PercussionSounds.size()) ? PercussionSounds[size_t(pos)] : nullptr;
}

} // namespace

uint8_t PercussionKey(int pos)
{
    const char *entry = Entry(pos);
    return entry ? uint8_t((entry[0] - '0') * 10 + (entry[1] - '0')) : 0;
}

QString PercussionName(int pos)
{
    const char *entry = Entry(pos);
    return entry ? QString::fromLatin1(entry + 3) : QString();
}

namespace {
const QString SettingsKey = QStringLiteral("Software\\Quorvane\\Taktolo");
}

TformConfig::TformConfig(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this);
    platform::SetUpDialogWindow(this, QSize(378, 131), QPoint(234, 104));
    // The frame line runs through the middle of the title, as in the classic
    // layout these positions were made for; the style's own would put it
    // under the title, across the first option button.
    for (QGroupBox *group : {ui.grpSound, ui.grpMidi})
        group->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
            "QGroupBox::title { subcontrol-origin: margin; left: 7px; padding: 0 2px; }"));
    // Unlike "&Device:", this label follows its caption at the font in use;
    // the 34 x 13 of the form is too small for the fonts we fall back to.
    ui.lblMidiSound->adjustSize();

    connect(ui.btnTest, &QPushButton::clicked, this, [this] { platform::guarded([this] { btnTestClick(); }); });
    // The result is OK before saving, so the dialog closes with OK even when saving fails.
    connect(ui.btnOk, &QPushButton::clicked, this, [this] {
        setResult(QDialog::Accepted);
        platform::guarded([this] { btnOkClick(); });
        accept();
    });
    connect(ui.btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    platform::guarded([this] { FormCreate(); });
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

    ui.cboMidiDevice->clear();
    platform::MidiOutSystem &midi = platform::MidiOut();
    const int devices = midi.NumDevs();
    // One item per index, whatever the device says, so a position is its index.
    for (int i = 0; i < devices; ++i) {
        const QString name = midi.ProductName(i);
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
    LoadSettings();
}

void TformConfig::LoadSettings()
{
    platform::TRegistry store;
    if (!store.OpenKey(SettingsKey, false))
        return;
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
    store.CloseKey();
}

void TformConfig::SaveSettings()
{
    platform::TRegistry store;
    if (!store.OpenKey(SettingsKey, true))
        return;
    store.WriteInteger(QStringLiteral("MidiChannel"), Channel);
    store.WriteInteger(QStringLiteral("MidiDevice"), ui.cboMidiDevice->currentIndex());
    store.WriteInteger(QStringLiteral("MidiSound"), ui.cboMidiSound->currentIndex());
    store.WriteInteger(QStringLiteral("SoundType"), SoundType());
    store.CloseKey();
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

void TformConfig::btnTestClick()
{
    TestTick.reset();
    if (ui.optSystemBeep->isChecked()) {
        platform::MessageBeep();
    } else if (ui.optMidi->isChecked()) {
        const uint8_t note = GetMidiNote();
        TestTick = std::make_unique<TMidiTick>(MidiDeviceIndex(), note, uint8_t(Channel));
        TestTick->Play();
    }
}

void TformConfig::btnOkClick()
{
    SaveSettings();
}

void TformConfig::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (!event->spontaneous())
        platform::guarded([this] { FormHide(); });
}

void TformConfig::FormHide()
{
    LoadSettings();
    TestTick.reset();
}

void TformConfig::FormDestroy()
{
    TestTick.reset();
}
