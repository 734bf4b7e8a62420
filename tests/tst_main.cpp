#include "AppIdentity.h"
#include "CountingSystemSound.h"
#include "Main.h"
#include "PrivateFonts.h"
#include "RecordingMidi.h"
#include "Shots.h"
#include "Recorders.h"
#include "VirtualAlarm.h"
#include "VirtualTicks.h"
#include "platform/widgets/Shape.h"
#include "platform/widgets/TickSlider.h"
#include "platform/widgets/UpDown.h"

#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

// The real main window on virtual time, with recorded devices and sounds.
struct Window {
    // form is declared after the devices, so they already exist when make() hands them over here.
    // The destructor deletes form before any of them are destroyed, since members go only after
    // the destructor's body has run.
    explicit Window(bool shown = true) : form(make())
    {
        // Pass false to set options on the form before it first shows, as optionsBeforeShow does.
        if (shown)
            show();
    }
    void show()
    {
        form->show();
        // A window that never gets exposed only warns, so the test goes on and fails later at
        // whatever needed it painted.
        if (!QTest::qWaitForWindowExposed(form))
            qWarning("window not exposed");
    }
    // Releasing the window joins the clock's worker, with no time passing.
    ~Window() { delete form; }
    // Builds a fresh form over the same devices and clock, which lets a test rebuild one after
    // deleting its own.
    TformMain *make() { return new TformMain(ticks, midi, sound, output, gain, alarm, errorBox); }
    // Looks the child up by object name and type; a wrong name or type gives null.
    template <class T> T *get(const char *name) { return form->findChild<T *>(QLatin1String(name)); }
    QPushButton *button(const char *name) { return get<QPushButton>(name); }

    // The count of sleeps is taken before the click, so the wait ends only once the started
    // clock's worker has gone to sleep for the first beat.
    void start()
    {
        const int sleeps = ticks.Sleeps();
        QTest::mouseClick(button("btnStartStop"), Qt::LeftButton);
        QVERIFY(ticks.WaitForSleeps(sleeps + 1));
    }
    // Lets one beat's time pass and waits for its tick to be handled.
    bool beat()
    {
        // The default 96 bpm interval is 625 ms, so time moves 626 ms and the tick is just due.
        // The result is true only if the handler ran and the worker then slept again; either wait
        // timing out gives false.
        const int sleeps = ticks.Sleeps();
        const int handled = ticks_handled();
        ticks.Advance(uint32_t(form->BeatClock->Interval()) + 1);
        return QTest::qWaitFor([&] { return ticks_handled() > handled; }) && ticks.WaitForSleeps(sleeps + 1);
    }
    // Stays 0 unless countTicks wrapped the handler, and then beat() can never succeed.
    int ticks_handled() const { return handledCount; }
    // The lights as painted: R red, . white, ? anything else.
    // The lights after each of `beats` beats; empty where a beat did not come.
    QStringList lightsOverBeats(int beats)
    {
        // A beat that timed out leaves an empty entry, so the list still lines up with the
        // expected one.
        QStringList seen;
        for (int i = 0; i < beats; ++i)
            seen << (beat() ? lights() : QString());
        return seen;
    }
    QString lights() const
    {
        QString s;
        // Each light is grabbed and sampled at its centre, and both the pixel and BrushColor must
        // agree. A brush that was set but not yet painted reads as '?'.
        for (TShape *light : form->Lights) {
            const QImage image = light->grab().toImage();
            const QColor painted = image.pixelColor(image.rect().center());
            s += painted == QColor(Qt::red) && light->BrushColor() == QColor(Qt::red) ? QLatin1Char('R')
               : painted == QColor(Qt::white) && light->BrushColor() == QColor(Qt::white) ? QLatin1Char('.')
                                                                                          : QLatin1Char('?');
        }
        return s;
    }
    // setCurrentIndex does not emit activated, so it is emitted by hand, as a user's choice from
    // the list would emit it.
    void choosePattern(int index)
    {
        auto *combo = get<QComboBox>("cboBeat");
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // A press and a release on one light, by default the first light with the left button.
    void tap(Qt::MouseButton button = Qt::LeftButton, int light = 0)
    {
        QTest::mousePress(form->Lights[light], button);
        QTest::mouseRelease(form->Lights[light], button);
    }

    VirtualTicks ticks;
    // Takes the clock it rings on, so it must be declared after ticks.
    VirtualAlarm alarm{ticks};
    RecordingMidi midi;
    CountingSystemSound sound;
    RecordingOutput output;
    RecordingGain gain;
    RecordingErrorBox errorBox;
    // Owned here and deleted by the destructor; a test that deletes it sets it to null and then
    // calls make() again.
    TformMain *form;
    int handledCount = 0;
};

// Counts handled ticks by wrapping the window's own tick handler.
void countTicks(Window &w)
{
    // The wrapper captures the old handler by value and w by reference, and counts only after the
    // old handler returns. It must be installed before Start.
    auto handler = w.form->BeatClock->OnTick();
    w.form->BeatClock->SetOnTick([&w, handler](TClock *sender) {
        handler(sender);
        ++w.handledCount;
    });
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
public:
    // QTEST_MAIN calls this before the application object is built, so the fonts are in place
    // before any widget exists.
    static void initMain() { PrivateFonts::Install(); }

private slots:
    void initTestCase() { SetUpAppIdentity(); }
    void startState();
    void layout();
    void lightSequence_data();
    void lightSequence();
    void longerBars_data();
    void longerBars();
    void patternChangeWhileRunning();
    void stopClearsLights();
    void optionsBeforeShow_data();
    void optionsBeforeShow();
    void enterStartsAndEscapeDoesNothing();
    void exitWhileRunning();
    void exitAtFortyWhileTheWorkerSleeps();

    void tempoName_data();
    void tempoName();
    void typedTempo();
    void sliderMovesEditAndTooltip();
    void sliderKeys();
    void spinnerSteps();
    void applyTempoOutOfRange_data();
    void applyTempoOutOfRange();
    void sliderMarks();
    void tapTempo_data();
    void tapTempo();
    void firstTapOnlyRecords();
    void doubleClickCountsBothPresses();
    void tapWhileRunningChangesBeatInProgress();
};

// At 96 bpm the interval is 60000 / 96 = 625 ms. The clock stays suspended until Start is pressed,
// and focus starts on the slider.
void MainWindowTest::startState()
{
    Window w;
    QCOMPARE(w.get<QSlider>("trbTime")->value(), 96);
    QCOMPARE(w.get<QLineEdit>("edtTime")->text(), QStringLiteral("96"));
    QCOMPARE(w.get<TUpDown>("updTime")->Position(), 96);
    QCOMPARE(w.get<QSlider>("trbTime")->toolTip(), QStringLiteral("Andante"));
    QCOMPARE(w.get<QComboBox>("cboBeat")->currentText(), QStringLiteral("4/4"));
    QCOMPARE(w.button("btnStartStop")->text(), QStringLiteral("&Start"));
    QCOMPARE(w.lights(), QStringLiteral("...."));
    QVERIFY(w.form->BeatClock->Suspended());
    QCOMPARE(w.form->BeatClock->Interval(), 625);
    QCOMPARE(w.form->LastTap, 0u);
    QCOMPARE(w.form->windowTitle(), QStringLiteral("Taktolo"));
    QCOMPARE(QApplication::focusWidget(), w.get<QWidget>("trbTime"));
}

// Fixed size: the minimum equals the maximum, and the window offers close but not minimize or
// maximize.
void MainWindowTest::layout()
{
    Window w;
    QCOMPARE(QFontInfo(w.form->font()).family(), PrivateFonts::Family());
    QCOMPARE(w.form->size(), QSize(541, 114));
    QCOMPARE(w.form->minimumSize(), w.form->maximumSize());
    const Qt::WindowFlags flags = w.form->windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // Every caption shows whole in its control.
    for (QAbstractButton *button : w.form->findChildren<QAbstractButton *>()) {
        if (button->text().isEmpty())
            continue;
        // A push button's size hint includes style padding that it may do without, but its
        // caption, with the mnemonic '&' removed, must still fit with 8 px to spare.
        const int needed = button->sizeHint().width();
        QVERIFY2(needed <= button->width() || qobject_cast<QPushButton *>(button),
                 qPrintable(button->objectName() + QStringLiteral(" needs %1").arg(needed)));
        const QFontMetrics metrics(button->font());
        QVERIFY2(metrics.horizontalAdvance(QString(button->text()).remove(QLatin1Char('&'))) + 8 <= button->width(),
                 qPrintable(button->objectName()));
    }
    for (QLabel *label : w.form->findChildren<QLabel *>()) {
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));
        QVERIFY2(label->sizeHint().height() <= label->height(), qPrintable(label->objectName()));
    }
    // Tab order: the spinner is never a tab stop.
    QStringList order;
    // Walks the focus chain from the slider and skips any widget that is disabled, unnamed or
    // takes no tab focus. Seven stops are collected, so the spinner must not be among them.
    QWidget *widget = w.get<QWidget>("trbTime");
    for (int i = 0; i < 7; ++i) {
        order << widget->objectName();
        widget = widget->nextInFocusChain();
        while (widget->focusPolicy() == Qt::NoFocus || !widget->isEnabled() || widget->objectName().isEmpty()
               || !(widget->focusPolicy() & Qt::TabFocus))
            widget = widget->nextInFocusChain();
    }
    QCOMPARE(order, QStringList({"trbTime", "edtTime", "cboBeat", "btnStartStop", "chkMute", "btnSetup", "btnClose"}));
}

void MainWindowTest::lightSequence_data()
{
    // Patterns 0 to 3 are 1/1, 2/4, 3/4 and 4/4 in the combo box; each of these bars shows four
    // lights.
    QTest::addColumn<int>("pattern");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("1/1 blinks the first light") << 0 << QStringList({"R...", "....", "R...", "...."});
    QTest::newRow("2/4") << 1 << QStringList({"R...", ".R..", "R...", ".R.."});
    QTest::newRow("3/4") << 2 << QStringList({"R...", ".R..", "..R.", "R...", ".R.."});
    QTest::newRow("4/4") << 3 << QStringList({"R...", ".R..", "..R.", "...R", "R..."});
    // A longer bar: one light a beat, then the first again.
    const int beats[] = {5, 6, 7, 9, 12};
    const char *names[] = {"5/4", "6/8", "7/8", "9/8", "12/8"};
    // Patterns 4 and up are the longer bars. For 5/4 the list runs "R....", ".R...", up to
    // "....R", then k = 5 wraps to "R....": one entry past the bar.
    for (int i = 0; i < 5; ++i) {
        QStringList expected;
        for (int k = 0; k <= beats[i]; ++k)
            expected << QString(beats[i], QLatin1Char('.')).replace(k % beats[i], 1, QLatin1Char('R'));
        QTest::newRow(names[i]) << 4 + i << expected;
    }
}

void MainWindowTest::longerBars_data()
{
    QTest::addColumn<int>("pattern");
    // The marks must match Marked() light by light; 5/4 forms no groups and so marks none.
    QTest::addColumn<QString>("groups"); // "^" for a marked light
    QTest::newRow("5/4") << 4 << ".....";
    QTest::newRow("6/8") << 5 << "^..^..";
    QTest::newRow("7/8") << 6 << "^.^.^..";
    QTest::newRow("9/8") << 7 << "^..^..^..";
    QTest::newRow("12/8") << 8 << "^..^..^..^..";
}

// A longer bar's lights share the four squares' strip, smaller, left to
// right, a group's first marked and set apart; the window keeps its size,
// any light taps the tempo, and a pattern of old gets its squares back.
void MainWindowTest::longerBars()
{
    QFETCH(int, pattern);
    QFETCH(QString, groups);
    // The four squares' places are taken before the pattern changes; the strip spans from the
    // first square to the last.
    Window w;
    QList<QRect> squares;
    for (TShape *light : w.form->Lights)
        squares << light->geometry();
    const QRect strip = squares.front().united(squares.back());
    w.choosePattern(pattern);
    QCOMPARE(w.form->size(), QSize(541, 114));
    QCOMPARE(int(w.form->Lights.size()), int(groups.size()));
    QString marks;
    QRect previous;
    QList<int> gaps;
    for (TShape *light : w.form->Lights) {
        const QRect r = light->geometry();
        QVERIFY(light->isVisible());
        QVERIFY2(strip.contains(r), qPrintable(light->objectName()));
        QCOMPARE(r.height(), strip.height());
        // Narrower than a square but never below 14 px, even with twelve lights.
        QVERIFY(r.width() < squares.front().width());
        QVERIFY(r.width() >= 14);
        if (!previous.isNull()) {
            QCOMPARE(r.width(), previous.width());
            QVERIFY(r.left() > previous.right());
            gaps << r.left() - previous.right();
        }
        previous = r;
        marks += light->Marked() ? QLatin1Char('^') : QLatin1Char('.');
        QCOMPARE(light->BrushColor(), TformMain::White);
    }
    QCOMPARE(marks, groups);
    // Within a group the gaps are the same; a new group's is wider.
    for (int i = 1; i < groups.size(); ++i) {
        if (groups[i] == QLatin1Char('^'))
            QVERIFY2(gaps[i - 1] > gaps[0], qPrintable(QString::number(i)));
        else
            QCOMPARE(gaps[i - 1], gaps[0]);
    }
    // Counted under the longer bar and compared with MaxBeatsPerBar at the end: the shapes all
    // exist and are hidden rather than destroyed, and only the bar's lights show.
    const int shapes = int(w.form->findChildren<TShape *>().size());
    int visible = 0;
    for (TShape *shape : w.form->findChildren<TShape *>())
        visible += shape->isVisible() ? 1 : 0;
    QCOMPARE(visible, int(groups.size()));

    // The last light taps, as the first does.
    w.tap(Qt::LeftButton, int(groups.size()) - 1);
    w.ticks.Advance(500);
    w.tap(Qt::LeftButton, int(groups.size()) - 1);
    QCOMPARE(w.form->BeatClock->Tempo(), 120);

    // 3/4 is one of the four-light patterns, so the old squares come back where they were and
    // unmarked.
    w.choosePattern(2);
    QCOMPARE(int(w.form->Lights.size()), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(w.form->Lights[size_t(i)]->geometry(), squares[i]);
        QVERIFY(!w.form->Lights[size_t(i)]->Marked());
    }
    visible = 0;
    for (TShape *shape : w.form->findChildren<TShape *>())
        visible += shape->isVisible() ? 1 : 0;
    QCOMPARE(visible, 4);
    QCOMPARE(shapes, MaxBeatsPerBar);
}

void MainWindowTest::lightSequence()
{
    QFETCH(int, pattern);
    QFETCH(QStringList, expected);
    Window w;
    // The handler is wrapped before Start so that every beat is counted.
    countTicks(w);
    w.choosePattern(pattern);
    w.start();
    QCOMPARE(w.button("btnStartStop")->text(), QStringLiteral("&Stop"));
    QCOMPARE(w.lightsOverBeats(int(expected.size())), expected);
    // The expected list ends on the bar's first beat; two more beats light its third, and the
    // picture is saved with '/' turned into '-' for the file's name.
    if (pattern >= 4) {
        // The bar's third beat, for a reader to look at.
        for (int i = 0; i < 2; ++i)
            QVERIFY(w.beat());
        const QString name = w.get<QComboBox>("cboBeat")->currentText().replace(QLatin1Char('/'), QLatin1Char('-'));
        QVERIFY(Shots::Save(w.form, QStringLiteral("pattern-%1").arg(name)));
    }
}

// A change of pattern while running clears the lights and Beat but keeps the clock going, so the
// next beat starts the new bar on its first light.
void MainWindowTest::patternChangeWhileRunning()
{
    Window w;
    countTicks(w);
    w.start();
    QVERIFY(w.beat());
    QVERIFY(w.beat());
    QCOMPARE(w.lights(), QStringLiteral(".R.."));
    w.choosePattern(2);
    QCOMPARE(w.lights(), QStringLiteral("...."));
    QCOMPARE(w.form->Beat, 0);
    QVERIFY(!w.form->BeatClock->Suspended());
    QVERIFY(w.beat());
    QCOMPARE(w.lights(), QStringLiteral("R..."));
}

void MainWindowTest::stopClearsLights()
{
    Window w;
    countTicks(w);
    w.choosePattern(0);
    w.start();
    QVERIFY(w.beat());
    QCOMPARE(w.lights(), QStringLiteral("R..."));
    QTest::mouseClick(w.button("btnStartStop"), Qt::LeftButton);
    QCOMPARE(w.button("btnStartStop")->text(), QStringLiteral("&Start"));
    QCOMPARE(w.lights(), QStringLiteral("...."));
    QCOMPARE(w.form->Beat, 0);
    QVERIFY(w.form->BeatClock->Suspended());
    // Holds is read before time moves; it rises once the worker wakes and finds the clock stopped.
    const int holds = w.form->BeatClock->Holds();
    w.ticks.Advance(3000);
    // Its sleep over, the worker is held by the stop; nothing is handled.
    QVERIFY(QTest::qWaitFor([&] { return w.form->BeatClock->Holds() > holds; }));
    // Lets any queued tick through before counting, so that a tick sent during the stop would
    // show.
    QCoreApplication::processEvents();
    QCOMPARE(w.ticks_handled(), 1);
    // The next Start begins at the first light again.
    QTest::mouseClick(w.button("btnStartStop"), Qt::LeftButton);
    // 3000 ms have passed since the last tick, more than one interval, so Start handles a tick
    // without any time moving.
    QTRY_COMPARE(w.ticks_handled(), 2); // overdue, so at once
    QCOMPARE(w.lights(), QStringLiteral("R..."));
}

void MainWindowTest::optionsBeforeShow_data()
{
    QTest::addColumn<int>("tempo");
    QTest::addColumn<int>("pattern");
    QTest::addColumn<QStringList>("expected");
    // The interval is 60000 / tempo in whole ms: 1500 at 40, 400 at 150, and 288 at 208, from
    // 288.46.
    QTest::newRow("40, 1/1") << 40 << 0 << QStringList({"R...", "....", "R..."});
    QTest::newRow("150, 3/4") << 150 << 2 << QStringList({"R...", ".R..", "..R.", "R..."});
    QTest::newRow("208, 2/4") << 208 << 1 << QStringList({"R...", ".R..", "R..."});
}

// As main applies the command line: tempo and pattern before the window
// shows, Start once it is shown.
void MainWindowTest::optionsBeforeShow()
{
    QFETCH(int, tempo);
    QFETCH(int, pattern);
    QFETCH(QStringList, expected);
    Window w(false);
    countTicks(w);
    // Tempo and pattern set while the form is hidden must show up in every control once it is
    // shown.
    w.form->ApplyTempo(tempo);
    w.form->ChoosePattern(pattern);
    w.show();
    QCOMPARE(w.get<QSlider>("trbTime")->value(), tempo);
    QCOMPARE(w.get<QLineEdit>("edtTime")->text(), QString::number(tempo));
    QCOMPARE(w.get<QSlider>("trbTime")->toolTip(), TformMain::TempoName(tempo));
    QCOMPARE(w.form->BeatClock->Interval(), 60000 / tempo);
    QCOMPARE(w.get<QComboBox>("cboBeat")->currentIndex(), pattern);
    QVERIFY(w.form->BeatClock->Suspended());

    const int sleeps = w.ticks.Sleeps();
    w.form->PressStart();
    QVERIFY(w.ticks.WaitForSleeps(sleeps + 1));
    QCOMPARE(w.button("btnStartStop")->text(), QStringLiteral("&Stop"));
    // PressStart only starts, unlike the button, which toggles.
    w.form->PressStart(); // a second press does not stop it
    QCOMPARE(w.button("btnStartStop")->text(), QStringLiteral("&Stop"));
    QCOMPARE(w.lightsOverBeats(int(expected.size())), expected);
    // Each beat waited for its handled tick, so the count equals the beats.
    QCOMPARE(w.ticks_handled(), expected.size());
}

void MainWindowTest::enterStartsAndEscapeDoesNothing()
{
    Window w;
    QSignalSpy closed(w.form, &QDialog::finished);
    w.get<QLineEdit>("edtTime")->setFocus();
    // Return from the edit starts the clock; Return from the slider presses the same default
    // button again, which stops it.
    QTest::keyClick(w.get<QLineEdit>("edtTime"), Qt::Key_Return);
    QCOMPARE(w.button("btnStartStop")->text(), QStringLiteral("&Stop"));
    QTest::keyClick(w.get<QSlider>("trbTime"), Qt::Key_Return);
    QCOMPARE(w.button("btnStartStop")->text(), QStringLiteral("&Start"));
    // Escape must not close the dialog, so finished is never emitted.
    QTest::keyClick(w.get<QSlider>("trbTime"), Qt::Key_Escape);
    QVERIFY(w.form->isVisible());
    QCOMPARE(closed.count(), 0);
    // Enter on a focused button presses that button.
    w.button("btnClose")->setFocus();
    QTest::keyClick(w.button("btnClose"), Qt::Key_Return);
    QVERIFY(!w.form->isVisible());
}

// At 40 bpm the worker sleeps 1125 ms at a time; releasing the window
// wakes it and joins it at once, with no time passing. Should the join
// hang, a watchdog lets virtual time run free after ten seconds so that the
// test ends, and fails.
void MainWindowTest::exitAtFortyWhileTheWorkerSleeps()
{
    auto w = std::make_unique<Window>();
    w->form->ApplyTempo(40);
    w->start();
    // One sleep of 1125 ms is recorded once the clock has started.
    QCOMPARE(w->ticks.SleepLengths(), std::vector<int>{1125});
    const uint32_t before = w->ticks.Now();
    std::promise<void> released;
    std::atomic<bool> rescued{false};
    // Waits up to ten real seconds for the release; if none comes, it lets virtual time run so
    // that the join can end, and marks the test as failed.
    std::thread watchdog([&, done = released.get_future()] {
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            rescued = true;
            w->ticks.FreeRun();
        }
    });
    // Deleting the form must wake and join the sleeping worker; null is set at once so nothing
    // touches the deleted form.
    delete w->form;
    w->form = nullptr;
    released.set_value();
    watchdog.join();
    QVERIFY(!rescued);
    // Time did not move, so it was the wake that ended the sleep, not its running out.
    QCOMPARE(w->ticks.Now(), before);
    QCOMPARE(w->ticks.Sleepers(), 0);
    w->form = w->make(); // for the fixture's own teardown
}

void MainWindowTest::exitWhileRunning()
{
    auto w = std::make_unique<Window>();
    countTicks(*w);
    w->start();
    QVERIFY(w->beat());
    QSignalSpy finished(w->form, &QDialog::finished);
    // Close hides the form and emits finished once, which is what ends the program's event loop.
    QTest::mouseClick(w->button("btnClose"), Qt::LeftButton);
    QVERIFY(!w->form->isVisible());
    QCOMPARE(finished.count(), 1); // the program's loop ends on this
    // A tick falls due after the loop ended and before the window is released.
    w->ticks.Advance(625);
    // Waits until a read of the virtual clock is recorded after the advance, so the tick is due
    // when the form is deleted.
    QVERIFY(w->ticks.WaitForReads(1));
    const int handled = w->ticks_handled();
    const uint32_t before = w->ticks.Now();
    delete w->form;
    w->form = nullptr;
    // The worker was woken and joined: no wait stood in for it, and no tick ran.
    QCOMPARE(w->ticks.Now(), before);
    QCOMPARE(w->ticks.Sleepers(), 0);
    // Events are processed after the deletion, so a tick posted before it would still be counted
    // here.
    QCoreApplication::processEvents();
    QCOMPARE(w->ticks_handled(), handled);
    w->form = w->make(); // for the fixture's own teardown
}

void MainWindowTest::tempoName_data()
{
    QTest::addColumn<int>("tempo");
    QTest::addColumn<QString>("name");
    // Each name's first and last tempo are both given; 39 and 209 lie outside 40 to 208 and have
    // no name.
    const struct { int tempo; const char *name; } rows[] = {
        {39, ""}, {40, "Largo"}, {59, "Largo"}, {60, "Larghetto"}, {68, "Larghetto"},
        {69, "Adagio"}, {79, "Adagio"}, {80, "Andante"}, {111, "Andante"}, {112, "Moderato"},
        {125, "Moderato"}, {126, "Allegro"}, {167, "Allegro"}, {168, "Presto"}, {208, "Presto"}, {209, ""}};
    for (const auto &row : rows)
        QTest::addRow("%d", row.tempo) << row.tempo << QString::fromLatin1(row.name);
}

void MainWindowTest::tempoName()
{
    QFETCH(int, tempo);
    QFETCH(QString, name);
    QCOMPARE(TformMain::TempoName(tempo), name);
}

// "12" is below 40 and changes nothing; "120" is applied, with an interval of 60000 / 120 = 500;
// typing on to "1200" leaves the tempo at 120.
void MainWindowTest::typedTempo()
{
    Window w;
    auto *edit = w.get<QLineEdit>("edtTime");
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("12"));
    QCOMPARE(edit->text(), QStringLiteral("12"));
    QCOMPARE(w.get<QSlider>("trbTime")->value(), 96);
    QCOMPARE(w.form->BeatClock->Tempo(), 96);
    QTest::keyClicks(edit, QStringLiteral("0"));
    QCOMPARE(w.get<QSlider>("trbTime")->value(), 120);
    QCOMPARE(w.form->BeatClock->Interval(), 500);
    QCOMPARE(w.get<QSlider>("trbTime")->toolTip(), QStringLiteral("Moderato"));
    QCOMPARE(edit->text(), QStringLiteral("120"));
    // Typing on past the range keeps the last valid tempo.
    QTest::keyClicks(edit, QStringLiteral("0"));
    QCOMPARE(w.form->BeatClock->Tempo(), 120);
}

void MainWindowTest::sliderMovesEditAndTooltip()
{
    Window w;
    // 168 bpm gives 60000 / 168 = 357.14, kept as 357 ms.
    w.get<QSlider>("trbTime")->setValue(168);
    QCOMPARE(w.get<QLineEdit>("edtTime")->text(), QStringLiteral("168"));
    QCOMPARE(w.get<QSlider>("trbTime")->toolTip(), QStringLiteral("Presto"));
    QCOMPARE(w.form->BeatClock->Tempo(), 168);
    QCOMPARE(w.form->BeatClock->Interval(), 357);
}

void MainWindowTest::sliderKeys()
{
    Window w;
    auto *slider = w.get<QSlider>("trbTime");
    // Right and Left step by 1 and PageUp by 2: 96, 97, 99, then 98, and the edit and clock follow
    // each step.
    QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(slider->value(), 97);
    QTest::keyClick(slider, Qt::Key_PageUp);
    QCOMPARE(slider->value(), 99);
    QTest::keyClick(slider, Qt::Key_Left);
    QCOMPARE(slider->value(), 98);
    QCOMPARE(w.get<QLineEdit>("edtTime")->text(), QStringLiteral("98"));
    QCOMPARE(w.form->BeatClock->Tempo(), 98);
}

void MainWindowTest::spinnerSteps()
{
    Window w;
    auto *edit = w.get<QLineEdit>("edtTime");
    auto *spinner = w.get<TUpDown>("updTime");
    // Up and Down typed in the edit step the spinner, which moves the slider and the clock with
    // it.
    QTest::keyClick(edit, Qt::Key_Up);
    QCOMPARE(edit->text(), QStringLiteral("97"));
    QCOMPARE(w.get<QSlider>("trbTime")->value(), 97);
    QTest::keyClick(edit, Qt::Key_Down);
    QTest::keyClick(edit, Qt::Key_Down);
    QCOMPARE(w.form->BeatClock->Tempo(), 95);
    w.get<QSlider>("trbTime")->setValue(208);
    // At 208, a step up stays at 208 rather than wrapping to 40.
    spinner->Step(1); // no wrap
    QCOMPARE(edit->text(), QStringLiteral("208"));
    // Text that is not a number leaves the spinner and the tempo as they were.
    edit->setText(QStringLiteral("abc"));
    QCOMPARE(spinner->Position(), 208);
    QCOMPARE(w.form->BeatClock->Tempo(), 208);
}

void MainWindowTest::applyTempoOutOfRange_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("39") << 39;
    QTest::newRow("209") << 209;
}

void MainWindowTest::applyTempoOutOfRange()
{
    QFETCH(int, value);
    Window w;
    auto *slider = w.get<QSlider>("trbTime");
    // The marker shows that ApplyTempo wrote no tooltip at all, not even the same name again.
    slider->setToolTip(QStringLiteral("marker"));
    w.form->ApplyTempo(value);
    QCOMPARE(slider->value(), 96);
    QCOMPARE(slider->toolTip(), QStringLiteral("marker"));
    QCOMPARE(w.get<QLineEdit>("edtTime")->text(), QStringLiteral("96"));
    QCOMPARE(w.form->BeatClock->Tempo(), 96);
}

void MainWindowTest::sliderMarks()
{
    Window w;
    auto *slider = w.get<TTickSlider>("trbTime");
    // The two ends and the 37 tempo marks between them.
    const QVector<int> marks = slider->Marks();
    // 39 values from 40 to 208, spaced closer at the slow end.
    QCOMPARE(marks, QVector<int>({40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 63, 66, 69, 72, 76, 80, 84, 88, 92, 96,
                                  100, 104, 108, 112, 116, 120, 126, 132, 138, 144, 152, 160, 168, 176, 184, 192, 200,
                                  208}));
    // The end marks sit under the handle's centre at the ends.
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    slider->setValue(40);
    // Both end marks must lie inside the slider, with 96's mark between them.
    const int minX = slider->MarkX(40);
    slider->setValue(208);
    const int maxX = slider->MarkX(208);
    QVERIFY(minX > 0 && maxX < slider->width() && minX < slider->MarkX(96) && slider->MarkX(96) < maxX);
}

void MainWindowTest::tapTempo_data()
{
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("tempo");
    // The tempo is 60000 / gap rounded to nearest with ties to even: 287 ms gives 209.06, outside
    // the range, so it stays 96; 1519 ms gives 39.50 and rounds down to 39, also outside. 320 ms
    // gives 187.5, which goes to 188; 960 ms gives 62.5, which goes to 62.
    QTest::newRow("500 ms") << 500 << 120;
    QTest::newRow("287 ms too quick") << 287 << 96;
    QTest::newRow("288 ms") << 288 << 208;
    QTest::newRow("1518 ms") << 1518 << 40;
    QTest::newRow("1519 ms too slow") << 1519 << 96;
    QTest::newRow("320 ms, tie to even") << 320 << 188;
    QTest::newRow("960 ms, tie to even") << 960 << 62;
    // Two taps at the same tick leave the tempo as it was.
    QTest::newRow("same tick count") << 0 << 96;
}

void MainWindowTest::tapTempo()
{
    QFETCH(int, gap);
    QFETCH(int, tempo);
    Window w;
    // Different lights and different buttons both count as taps.
    w.tap(Qt::LeftButton, 2);
    w.ticks.Advance(uint32_t(gap));
    w.tap(Qt::RightButton, 3);
    QCOMPARE(w.get<QSlider>("trbTime")->value(), tempo);
    QCOMPARE(w.form->BeatClock->Tempo(), tempo);
    QCOMPARE(w.get<QLineEdit>("edtTime")->text(), QString::number(tempo));
    // LastTap moves to the second tap even when its tempo is refused.
    QCOMPARE(w.form->LastTap, w.ticks.Now());
}

void MainWindowTest::firstTapOnlyRecords()
{
    Window w;
    // A single tap only records when it came; the tempo needs a second one.
    w.tap();
    QCOMPARE(w.form->LastTap, w.ticks.Now());
    QCOMPARE(w.form->BeatClock->Tempo(), 96);
}

void MainWindowTest::doubleClickCountsBothPresses()
{
    Window w;
    TShape *light = w.form->Lights[1];
    w.tap(Qt::LeftButton, 1);
    w.ticks.Advance(400);
    const QPointF centre(light->rect().center());
    // The second press arrives as a double-click event and still counts as a tap: 400 ms after the
    // first gives 60000 / 400 = 150.
    QMouseEvent second(QEvent::MouseButtonDblClick, centre, light->mapToGlobal(centre),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(light, &second);
    QCOMPARE(w.form->BeatClock->Tempo(), 150);
}

void MainWindowTest::tapWhileRunningChangesBeatInProgress()
{
    Window w;
    countTicks(w);
    const uint32_t start = w.ticks.Now();
    w.start();
    // Interval 625, so the first tick falls 626 ms after Start.
    QVERIFY(w.beat()); // at 626
    w.ticks.Set(start + 700);
    w.tap();
    w.ticks.Set(start + 1100);
    // 1100 - 626 = 474 ms since the tick, short of 625, so the worker is still waiting.
    QVERIFY(w.ticks.WaitForTickWait()); // waiting: 474 ms since the tick, not yet 625
    QCOMPARE(w.ticks_handled(), 1);
    w.ticks.Set(start + 1200);
    // The taps at 700 and 1200 are 500 ms apart, which gives 120 bpm and an interval of 500.
    // Already 574 ms have passed, so the tick is due at once.
    w.tap(); // 500 ms apart: 120, interval 500, and 574 ms have passed since the tick
    QCOMPARE(w.form->BeatClock->Interval(), 500);
    QTRY_COMPARE(w.ticks_handled(), 2);
    // The tick came without any time moving past the tap.
    QCOMPARE(w.ticks.Now(), start + 1200);
}

// Builds a full QApplication, since the tests need widgets, after initMain has run.
QTEST_MAIN(MainWindowTest)
#include "tst_main.moc"
