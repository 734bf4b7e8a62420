/*
 * Builds the real program on test doubles and drives it the way a user and the clock would. Each
 * constructor runs the store setup before making TProgram, shows the main form, and wraps the beat
 * clock's tick handler so every handled tick bumps `handled` and stores its instant. beat, tickAt
 * and finishBeat move virtual time, then wait first for `handled` to grow and then for one more
 * worker sleep, so each returns with the tick handled and the worker idle again. setup queues its
 * dialog work on a zero timer before clicking Setup.
 */
#include "ProgramRig.h"

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

// The first device takes `firstInStream` as its mixedInStream flag and keeps singleClient and
// refuses false.
Program::Program(std::function<void()> storeSetup, bool firstInStream)
    : Program(std::move(storeSetup), {{QStringLiteral("First"), false, false, firstInStream}, {QStringLiteral("Second")}})
{
}

Program::Program(std::function<void()> storeSetup, std::vector<RecordingMidi::Device> devices,
                 platform::SystemSound *bell, platform::OutputGain *stream)
    : midi(std::move(devices))
{
    // Runs before TProgram exists, so whatever it writes to the store is already in place when the
    // program is built.
    if (storeSetup)
        storeSetup();
    // A null bell or stream falls back to the counted sound and the recorded gain.
    program = std::make_unique<TProgram>(ticks, midi, bell ? *bell : sound, output, stream ? *stream : gain, store,
                                         errorBox, alarm);
    form = &program->formMain();
    config = &program->formConfig();
    form->show();
    // Count handled ticks, and keep their instants, through the window's own handler.
    auto handler = form->BeatClock->OnTick();
    // The original handler runs first, so a tick counts in `handled` only after the window has
    // finished with it.
    form->BeatClock->SetOnTick([this, handler](TClock *sender) {
        handler(sender);
        instants.push_back(sender->TickInstant());
        ++handled;
    });
}

Program::~Program()
{
    // Released here, before any member, so the windows and the clock worker are gone while the
    // ticks, MIDI and recorders they use still exist.
    program.reset();
}

void Program::clickStartStop()
{
    const int sleeps = ticks.Sleeps();
    const bool starting = form->BeatClock->Suspended();
    QTest::mouseClick(main<QPushButton>("btnStartStop"), Qt::LeftButton);
    // Only the first start waits, because no sleep has happened yet; this lets the worker settle
    // on virtual time before a test advances it.
    if (starting && !form->BeatClock->Suspended() && sleeps == 0)
        ticks.WaitForSleeps(1);
}

bool Program::beat()
{
    const int sleeps = ticks.Sleeps();
    const int before = handled;
    // The interval is in milliseconds, and the extra millisecond moves past the due instant: an
    // interval of 500 advances 501 ms.
    ticks.Advance(uint32_t(form->BeatClock->Interval()) + 1);
    return QTest::qWaitFor([&] { return handled > before; }) && ticks.WaitForSleeps(sleeps + 1);
}

bool Program::tickAt(int64_t ns)
{
    const int sleeps = ticks.Sleeps();
    const int before = handled;
    advanceTo(ns);
    return QTest::qWaitFor([&] { return handled > before; }) && ticks.WaitForSleeps(sleeps + 1);
}

void Program::setup(std::function<void()> inDialog)
{
    bool ran = false;
    QWindow *attachedTo = nullptr;
    QTimer::singleShot(0, config, [&] {
        ran = true;
        if (!config->isVisible()) {
            QFAIL("the dialog is not shown");
            return;
        }
        if (QWindow *window = config->windowHandle())
            attachedTo = window->transientParent();
        inDialog();
        if (config->isVisible())
            config->reject();
    });
    QTest::mouseClick(main<QPushButton>("btnSetup"), Qt::LeftButton);
    // Fails unless the queued work ran by the time the click returns.
    QVERIFY(ran);
    // Attached to the main window, as Wayland needs to show it as its dialog.
    QCOMPARE(attachedTo, form->windowHandle());
}

void Program::advanceTo(int64_t ns)
{
    // Rounds up to whole milliseconds and never moves time back: with now at 1,000,000 ns and ns
    // at 1,500,000, ms is 2 and time advances 1 ms.
    const int64_t ms = (ns + 999999) / 1000000;
    if (ms * 1000000 > ticks.NowNs())
        ticks.Advance(uint32_t(ms - ticks.NowNs() / 1000000));
}

bool Program::finishBeat()
{
    const int sleeps = ticks.Sleeps();
    const int before = handled;
    // Needs at least one handled tick in `instants`, since it counts from the last one.
    advanceTo(instants.back() + int64_t(form->BeatClock->Interval() + 1) * 1000000);
    return QTest::qWaitFor([&] { return handled > before; }) && ticks.WaitForSleeps(sleeps + 1);
}

void Program::setSubdivision(int n)
{
    // Subdivisions start at 1, so index n - 1.
    dialog<QComboBox>("cboSubdivision")->setCurrentIndex(n - 1);
    handOver();
}

void Program::choose(const char *option, int sound)
{
    dialog<QRadioButton>(option)->setChecked(true);
    if (sound >= 0)
        dialog<QComboBox>("cboMidiSound")->setCurrentIndex(sound);
    handOver();
}

void Program::handOver()
{
    // Emits the dialog's current settings, as its closing would.
    emit config->SettingsInForce(config->BeatSettings());
}
