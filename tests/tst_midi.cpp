/*
 * Tests the MIDI tick player TMidiTick, the composite output that joins several MIDI sources, and
 * the ALSA helpers. Most tests use RecordingMidi, which logs each open, cache request, short
 * message and close as a Call that the test reads back after playing. In each play test a recorder
 * is built with devices that have set traits, a player is made on it, beats are played, and the
 * call log and packed messages are then compared. The composite tests hand ownership of the
 * recorders to the composite but keep raw pointers, so they can see which source an id reached.
 * The ALSA tests either run only where no sequencer node exists or call pure helpers for strings
 * and status bytes.
 */
#include "Midi.h"
#include "RecordingMidi.h"
#include "platform/midi/AlsaMidi.h"
#include "platform/midi/MidiOut.h"

#include <QFile>
#include <QTemporaryFile>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <unistd.h>

using Call = RecordingMidi::Call;

namespace {

// Everything written to stderr while `body` runs.
template <class F>
QByteArray StderrOf(F &&body)
{
    // The capture file lives until the function returns, so its handle stays valid for as long as
    // descriptor 2 points at it.
    QTemporaryFile capture;
    if (!capture.open())
        qFatal("no temporary file");
    // Flush both the C++ stream and the C stream before redirecting, so text buffered earlier is
    // not counted as output of body.
    std::cerr.flush();
    fflush(stderr);
    // dup keeps a copy of the real stderr so it can be restored afterwards. dup2 then makes
    // descriptor 2 write into the file, which also catches library code that writes to the
    // descriptor directly.
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    // A failing QCOMPARE inside body returns only from the lambda, so the redirection below is
    // still undone.
    body();
    // Flush again before restoring, or output that body buffered would go to the real stderr after
    // the switch back.
    std::cerr.flush();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The writes left the file position at the end, so readAll would return nothing without this
    // rewind.
    capture.seek(0);
    return capture.readAll();
}

// Builds an expected 128-entry key table for a cache request: zero everywhere except word at key.
// The key must lie in 0..127.
std::array<uint16_t, 128> KeysWith(int key, uint16_t word)
{
    std::array<uint16_t, 128> keys{};
    keys[size_t(key)] = word;
    return keys;
}

} // namespace

// Qt Test runs each private slot as a test. A slot named X_data supplies rows, and X runs once for
// each row, reading the row through QFETCH.
class MidiTest : public QObject {
    Q_OBJECT
private slots:
    void play_data();
    void play();
    void silentPlayer_data();
    void silentPlayer();
    void defaultDeviceIsPassedOn();
    void secondClientIsRefused();
    void accent_data();
    void accent();
    void volume_data();
    void volume();

    void compositeIndices_data();
    void compositeIndices();
    void compositeDefaultDevice_data();
    void compositeDefaultDevice();

    void alsaWithoutSequencer();
    void alsaSequencerThatFailsToOpen();
    void alsaDisplayName_data();
    void alsaDisplayName();
    void alsaFindPort_data();
    void alsaFindPort();
    void alsaShortMessageLength_data();
    void alsaShortMessageLength();
};

// Messages are packed MIDI short messages: low byte status, next byte key, next velocity. For
// example 0x007F4B99 is note-on 0x99 on channel 9, key 0x4B = 75, velocity 0x7F = 127, and its
// note-off 0x89 keeps velocity 127. The rows expect keys below 35 to be raised to 35 and keys
// above 81 to be lowered to 81.
void MidiTest::play_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("note");      // what the player keeps
    QTest::addColumn<int>("kept");      // the channel it keeps
    QTest::addColumn<uint16_t>("word"); // word [note] of the cache request
    QTest::addColumn<uint32_t>("on");
    QTest::addColumn<uint32_t>("off");

    // The cache word has one bit per channel: channel 9 gives 1 << 9 = 0x0200, channel 0 gives
    // 0x0001, and channel 15 gives 0x8000.
    QTest::newRow("claves on 9") << 75 << 9 << 75 << 9 << uint16_t(0x0200) << 0x007F4B99u << 0x007F4B89u;
    QTest::newRow("20 plays 35") << 20 << 9 << 35 << 9 << uint16_t(0x0200) << 0x007F2399u << 0x007F2389u;
    QTest::newRow("90 plays 81") << 90 << 9 << 81 << 9 << uint16_t(0x0200) << 0x007F5199u << 0x007F5189u;
    QTest::newRow("0 plays 35") << 0 << 9 << 35 << 9 << uint16_t(0x0200) << 0x007F2399u << 0x007F2389u;
    QTest::newRow("34 plays 35") << 34 << 9 << 35 << 9 << uint16_t(0x0200) << 0x007F2399u << 0x007F2389u;
    QTest::newRow("35 stays") << 35 << 9 << 35 << 9 << uint16_t(0x0200) << 0x007F2399u << 0x007F2389u;
    QTest::newRow("81 stays") << 81 << 9 << 81 << 9 << uint16_t(0x0200) << 0x007F5199u << 0x007F5189u;
    QTest::newRow("82 plays 81") << 82 << 9 << 81 << 9 << uint16_t(0x0200) << 0x007F5199u << 0x007F5189u;
    QTest::newRow("255 plays 81") << 255 << 9 << 81 << 9 << uint16_t(0x0200) << 0x007F5199u << 0x007F5189u;
    QTest::newRow("channel 0") << 75 << 0 << 75 << 0 << uint16_t(0x0001) << 0x007F4B90u << 0x007F4B80u;
    QTest::newRow("channel 15") << 75 << 15 << 75 << 15 << uint16_t(0x8000) << 0x007F4B9Fu << 0x007F4B8Fu;
    // Channels above 15 keep their low four bits: the note-off stays a note-off.
    QTest::newRow("channel 16 is 0") << 75 << 16 << 75 << 0 << uint16_t(0x0001) << 0x007F4B90u << 0x007F4B80u;
    // 25 & 0x0F = 9, so this row expects bit 0x0200 and status bytes 0x99/0x89. In the same way,
    // 255 & 0x0F = 15.
    QTest::newRow("channel 25 is 9") << 75 << 25 << 75 << 9 << uint16_t(0x0200) << 0x007F4B99u << 0x007F4B89u;
    QTest::newRow("channel 255 is 15") << 75 << 255 << 75 << 15 << uint16_t(0x8000) << 0x007F4B9Fu << 0x007F4B8Fu;
}

// The expected sequence is: Open on device 1, a Cache request with patch 0 and the best-fit flag
// for the kept note, then note-on and note-off at the instant given to Play, then Close when the
// player is destroyed.
void MidiTest::play()
{
    QFETCH(int, key);
    QFETCH(int, channel);
    QFETCH(int, note);
    QFETCH(int, kept);
    QFETCH(uint16_t, word);
    QFETCH(uint32_t, on);
    QFETCH(uint32_t, off);

    RecordingMidi midi = RecordingMidi::Named({"Synth", "Port"});
    {
        TMidiTick tick(midi, 1, uint8_t(key), uint8_t(channel));
        QVERIFY(tick.IsOpen());
        QCOMPARE(int(tick.Note), note);
        QCOMPARE(int(tick.Channel), kept);
        QCOMPARE(tick.DeviceId, 1);
        tick.Play(626000000); // both messages belong to the beat's instant
        QCOMPARE(midi.openPorts(), 1);
    }
    QCOMPARE(midi.openPorts(), 0);

    const auto &calls = midi.calls();
    // QVERIFY2 prints the recorder's transcript on failure, so a wrong sequence shows every call
    // that was made.
    QVERIFY2(calls.size() == 5, qPrintable(midi.transcript()));
    QCOMPARE(calls[0].kind, Call::Open);
    QCOMPARE(calls[0].device, 1);
    QVERIFY(calls[0].opened());
    QCOMPARE(calls[1].kind, Call::Cache);
    QCOMPARE(calls[1].patch, 0);
    QCOMPARE(calls[1].flags, int(platform::MIDI_CACHE_BESTFIT));
    QVERIFY2(calls[1].keys == KeysWith(note, word), qPrintable(midi.transcript()));
    QCOMPARE(calls[2].kind, Call::Short);
    QCOMPARE(calls[2].message, on);
    QCOMPARE(calls[2].instant, int64_t(626000000));
    QCOMPARE(calls[3].kind, Call::Short);
    QCOMPARE(calls[3].message, off);
    QCOMPARE(calls[3].instant, int64_t(626000000));
    // Closed at once after the note-off, nothing sent in between.
    QCOMPARE(calls[4].kind, Call::Close);
    // Every recorded call must go through the same port that Open returned.
    for (const Call &call : calls)
        QCOMPARE(call.port, calls[0].port);
}

// Each row makes opening fail. There may be no devices, or an id past the list or below -1 (-1
// asks for the default device, so -2 is the first invalid value below it), or the device may
// refuse.
void MidiTest::silentPlayer_data()
{
    QTest::addColumn<int>("devices");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("refuses");

    QTest::newRow("no device at all, 0") << 0 << 0 << false;
    QTest::newRow("no device at all, -1") << 0 << -1 << false;
    QTest::newRow("index past the list") << 2 << 2 << false;
    QTest::newRow("index below -1") << 2 << -2 << false;
    QTest::newRow("device refuses") << 1 << 0 << true;
}

void MidiTest::silentPlayer()
{
    QFETCH(int, devices);
    QFETCH(int, id);
    QFETCH(bool, refuses);

    // Every entry is a copy of the same named device, and all entries get the same refuses flag.
    std::vector<RecordingMidi::Device> list(size_t(devices), RecordingMidi::Device{"Synth"});
    for (auto &device : list)
        device.refuses = refuses;
    RecordingMidi midi(list);
    {
        // Even when the open fails, the player is expected to keep its note and the id it was
        // given. Both Play calls must then send nothing.
        TMidiTick tick(midi, id, 75, 9);
        QVERIFY(!tick.IsOpen());
        QCOMPARE(int(tick.Note), 75);
        QCOMPARE(tick.DeviceId, id);
        tick.Play(-1);
        tick.Play(-1);
    }
    // One attempt to open, and nothing after it: no retry, no message, no close.
    const auto &calls = midi.calls();
    QVERIFY2(calls.size() == 1, qPrintable(midi.transcript()));
    QCOMPARE(calls[0].kind, Call::Open);
    QCOMPARE(calls[0].device, id);
    QVERIFY(!calls[0].opened());
}

// The player passes -1 unchanged to Open and keeps it as DeviceId. The recorder resolves -1 to its
// defaultDevice of 1, and that device is recorded on each message sent.
void MidiTest::defaultDeviceIsPassedOn()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth", "Port"});
    midi.defaultDevice = 1;
    TMidiTick tick(midi, -1, 75, 9);
    tick.Play(-1);

    QCOMPARE(tick.DeviceId, -1);
    const auto opens = midi.calls(Call::Open);
    QCOMPARE(opens.size(), size_t(1));
    QCOMPARE(opens[0].device, -1);
    // The device the system reads -1 as is the one that plays.
    const auto sent = midi.calls(Call::Short);
    QCOMPARE(sent.size(), size_t(2));
    QCOMPARE(sent[0].device, 1);
    QCOMPARE(midi.messages(), (std::vector<uint32_t>{0x007F4B99u, 0x007F4B89u}));
}

// A singleClient device accepts one open port at a time. The second player's open fails, so only
// the first player's key-75 pair is sent and no key-56 message appears.
void MidiTest::secondClientIsRefused()
{
    RecordingMidi::Device single{"Hardware synth"};
    single.singleClient = true;
    RecordingMidi midi({single});

    auto first = std::make_unique<TMidiTick>(midi, 0, 75, 9);
    TMidiTick second(midi, 0, 56, 9);
    QVERIFY(first->IsOpen());
    QVERIFY(!second.IsOpen());
    second.Play(-1);
    first->Play(-1);
    QCOMPARE(midi.messages(), (std::vector<uint32_t>{0x007F4B99u, 0x007F4B89u}));

    // Once the first has closed the device, a new player gets it.
    first.reset();
    TMidiTick third(midi, 0, 56, 9);
    QVERIFY(third.IsOpen());
}

// An accent key of 0 means no accent: the player keeps 0 and plays its own key 75 on the accented
// beat. Accent keys are clamped like beat keys, so 20 becomes 35 and 90 becomes 81.
void MidiTest::accent_data()
{
    QTest::addColumn<int>("accentKey"); // given when made; 0 for none
    QTest::addColumn<int>("kept");      // the accent key the player keeps
    QTest::addColumn<uint32_t>("accentOn");
    QTest::addColumn<uint32_t>("accentOff");
    QTest::newRow("High Wood Block") << 76 << 76 << 0x007F4C99u << 0x007F4C89u;
    QTest::newRow("20 plays 35") << 20 << 35 << 0x007F2399u << 0x007F2389u;
    QTest::newRow("90 plays 81") << 90 << 81 << 0x007F5199u << 0x007F5189u;
    // A player made without one plays its own key on the accented beat too.
    QTest::newRow("none") << 0 << 0 << 0x007F4B99u << 0x007F4B89u;
}

// The accented beat plays the accent's key, the others the beat's key with
// today's bytes; both patches are asked for, the accent's with the beat's.
void MidiTest::accent()
{
    QFETCH(int, accentKey);
    QFETCH(int, kept);
    QFETCH(uint32_t, accentOn);
    QFETCH(uint32_t, accentOff);
    RecordingMidi midi = RecordingMidi::Named({"Synth", "Port"});
    {
        TMidiTick tick(midi, 1, 75, 9, uint8_t(accentKey));
        QCOMPARE(int(tick.Note), 75);
        QCOMPARE(int(tick.AccentNote), kept);
        // Arguments are instant, accented and percent. The third call relies on the defaults and
        // is expected to give an unaccented beat at velocity 127.
        tick.Play(100, true, 100);
        tick.Play(200, false, 100);
        tick.Play(300);
    }
    QCOMPARE(midi.messages(),
             (std::vector<uint32_t>{accentOn, accentOff, 0x007F4B99u, 0x007F4B89u, 0x007F4B99u, 0x007F4B89u}));
    const auto caches = midi.calls(Call::Cache);
    // A second cache request comes only when an accent is given. Its table marks both key 75 and
    // the kept accent key with 0x0200; for the row that keeps 35, that means both[35] and
    // both[75].
    QCOMPARE(caches.size(), size_t(accentKey ? 2 : 1));
    QVERIFY(caches[0].keys == KeysWith(75, 0x0200));
    if (accentKey) {
        std::array<uint16_t, 128> both = KeysWith(75, 0x0200);
        both[size_t(kept)] = 0x0200;
        QVERIFY2(caches[1].keys == both, qPrintable(midi.transcript()));
        QCOMPARE(caches[1].flags, int(platform::MIDI_CACHE_BESTFIT));
    }
    const auto sent = midi.calls(Call::Short);
    // Both messages of the accented beat carry that beat's instant, 100.
    QCOMPARE(sent[0].instant, int64_t(100));
    QCOMPARE(sent[1].instant, int64_t(100));
}

void MidiTest::volume_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("mixedInStream");
    QTest::addColumn<float>("gain");
    QTest::addColumn<int>("velocity"); // of the note-on sent; -1 for no note at all

    // The rows expect VolumeGain to clamp percent to 0..100 and divide it by 100. The note-on
    // velocity is 127 times the gain, rounded: 50 % gives 63.5, which becomes 64, and 1 % gives
    // 1.27, which becomes 1. At 0 % on a port, no note is sent at all.
    QTest::newRow("100 %, port") << 100 << false << 1.0f << 127;
    QTest::newRow("50 %, port") << 50 << false << 0.5f << 64;
    QTest::newRow("1 %, port") << 1 << false << 0.01f << 1;
    QTest::newRow("0 %, port") << 0 << false << 0.0f << -1;
    QTest::newRow("above 100 %, port") << 150 << false << 1.0f << 127;
    QTest::newRow("below 0 %, port") << -5 << false << 0.0f << -1;
    // The built-in synth is made quieter by the stream's gain instead.
    QTest::newRow("100 %, built-in synth") << 100 << true << 1.0f << 127;
    // A device mixed into the stream always gets velocity 127, even at 0 %, because its loudness
    // is left to the stream gain.
    QTest::newRow("50 %, built-in synth") << 50 << true << 0.5f << 127;
    QTest::newRow("0 %, built-in synth") << 0 << true << 0.0f << 127;
}

void MidiTest::volume()
{
    QFETCH(int, percent);
    QFETCH(bool, mixedInStream);
    QFETCH(float, gain);
    QFETCH(int, velocity);
    QCOMPARE(VolumeGain(percent), gain);
    // Half gain is about -6.02 dB: 20·log10(0.5) ≈ -6.0206, checked to within 1e-4.
    if (percent == 50)
        QVERIFY(std::fabs(20 * std::log10(double(VolumeGain(percent))) + 6.0206) < 1e-4);

    RecordingMidi::Device device{"Synth"};
    device.mixedInStream = mixedInStream;
    RecordingMidi midi({device});
    // Beat key 75 with accent key 76 (0x4C). The unaccented beat is played first and the accented
    // one second, both at the same percent.
    TMidiTick tick(midi, 0, 75, 9, 76);
    tick.Play(-1, false, percent);
    tick.Play(-1, true, percent);
    std::vector<uint32_t> expected;
    if (velocity >= 0) {
        // Velocity sits in bits 16-23 of the note-on; the note-offs keep 0x7F.
        const auto v = uint32_t(velocity) << 16;
        expected = {v | 0x4B99u, 0x007F4B89u, v | 0x4C99u, 0x007F4C89u};
    }
    QCOMPARE(midi.messages(), expected);
}

// The composite numbers devices across its sources in order. Source 0 gives ids 0 and 1, empty
// source 1 gives none, and source 2 gives ids 2 to 4. So id 2 maps to local 0 in source 2, while
// ids 5 and -2 match no source.
void MidiTest::compositeIndices_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("source"); // -1: no device
    QTest::addColumn<int>("local");

    // Sources of 2, 0 and 3 devices.
    QTest::newRow("first of first") << 0 << 0 << 0;
    QTest::newRow("last of first") << 1 << 0 << 1;
    QTest::newRow("empty source skipped") << 2 << 2 << 0;
    QTest::newRow("last of all") << 4 << 2 << 2;
    QTest::newRow("past the end") << 5 << -1 << 0;
    QTest::newRow("below -1") << -2 << -1 << 0;
}

void MidiTest::compositeIndices()
{
    QFETCH(int, id);
    QFETCH(int, source);
    QFETCH(int, local);

    const std::vector<QStringList> names = {{"a0", "a1"}, {}, {"c0", "c1", "c2"}};
    // Raw pointers are kept before ownership moves into the composite, so each recorder can still
    // be inspected. They stay valid while composite lives.
    std::vector<RecordingMidi *> sources;
    std::vector<std::unique_ptr<platform::MidiOutSystem>> owned;
    for (const QStringList &list : names) {
        std::vector<RecordingMidi::Device> devices;
        for (const QString &name : list)
            devices.push_back(RecordingMidi::Device{name});
        auto recorder = std::make_unique<RecordingMidi>(devices);
        sources.push_back(recorder.get());
        owned.push_back(std::move(recorder));
    }
    platform::CompositeMidiOut composite(std::move(owned));

    QCOMPARE(composite.NumDevs(), 5);
    // An id that matches no source is expected to give an empty product name.
    const QString expected = source < 0 ? QString() : names[size_t(source)][local];
    QCOMPARE(composite.ProductName(id), expected);

    const auto port = composite.Open(id);
    QCOMPARE(port != nullptr, source >= 0);
    // Only the matched source sees an Open, and it receives the local index. A message sent
    // through the returned port must reach that source alone.
    for (int s = 0; s < int(sources.size()); ++s) {
        const auto opens = sources[size_t(s)]->calls(Call::Open);
        if (s != source) {
            QVERIFY(opens.empty());
            continue;
        }
        QCOMPARE(opens.size(), size_t(1));
        QCOMPARE(opens[0].device, local);
        port->ShortMsg(0x007F4B99u, -1);
        QCOMPARE(sources[size_t(s)]->messages(), std::vector<uint32_t>{0x007F4B99u});
    }
}

void MidiTest::compositeDefaultDevice_data()
{
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<int>("source"); // the one that gets -1; -1 for none

    // -1 goes to the first source that has at least one device and is passed on to it as -1. No
    // source is opened when every source is empty or there are none.
    QTest::newRow("first source has devices") << QList<int>{1, 2} << 0;
    QTest::newRow("first source empty") << QList<int>{0, 2} << 1;
    QTest::newRow("only a later source") << QList<int>{0, 0, 1} << 2;
    QTest::newRow("no device anywhere") << QList<int>{0, 0} << -1;
    QTest::newRow("no source") << QList<int>{} << -1;
}

void MidiTest::compositeDefaultDevice()
{
    QFETCH(QList<int>, counts);
    QFETCH(int, source);

    std::vector<RecordingMidi *> sources;
    std::vector<std::unique_ptr<platform::MidiOutSystem>> owned;
    for (int count : counts) {
        auto recorder = std::make_unique<RecordingMidi>(
            std::vector<RecordingMidi::Device>(size_t(count), RecordingMidi::Device{"d"}));
        sources.push_back(recorder.get());
        owned.push_back(std::move(recorder));
    }
    platform::CompositeMidiOut composite(std::move(owned));

    const auto port = composite.Open(-1);
    QCOMPARE(port != nullptr, source >= 0);
    for (int s = 0; s < int(sources.size()); ++s) {
        const auto opens = sources[size_t(s)]->calls(Call::Open);
        QCOMPARE(opens.size(), size_t(s == source ? 1 : 0));
        if (s == source)
            QCOMPARE(opens[0].device, -1);
    }
}

// Runs only where no sequencer node exists. The ALSA source is then expected to report no devices
// and an empty name, refuse to open 0 and -1, and print nothing, even with a player built on top
// of it.
void MidiTest::alsaWithoutSequencer()
{
    if (QFile::exists(QStringLiteral("/dev/snd/seq")))
        QSKIP("this machine has a sequencer");

    const QByteArray printed = StderrOf([] {
        auto alsa = platform::MakeAlsaSource();
        QCOMPARE(alsa->NumDevs(), 0);
        QCOMPARE(alsa->ProductName(0), QString());
        QVERIFY(!alsa->Open(0));
        QVERIFY(!alsa->Open(-1));

        // A player on a list of ALSA ports alone stays silent.
        std::vector<std::unique_ptr<platform::MidiOutSystem>> sources;
        sources.push_back(std::move(alsa));
        platform::CompositeMidiOut onlyAlsa(std::move(sources));
        TMidiTick tick(onlyAlsa, -1, 75, 9);
        QVERIFY(!tick.IsOpen());
        tick.Play(-1);
    });
    QCOMPARE(printed, QByteArray());
}

void MidiTest::alsaSequencerThatFailsToOpen()
{
    if (QFile::exists(QStringLiteral("/dev/snd/seq")))
        QSKIP("this machine has a sequencer");

    // A node that is there but is no sequencer: RtMidi is reached, fails and
    // throws (printing as it goes, which only this odd case lets through);
    // the source still just has no ports.
    QTemporaryFile node;
    QVERIFY(node.open());
    // The captured text is thrown away: in this case printing is allowed, and only the empty port
    // list and the refused opens are checked.
    StderrOf([&] {
        auto alsa = platform::MakeAlsaSource(node.fileName().toStdString());
        QCOMPARE(alsa->NumDevs(), 0);
        QVERIFY(!alsa->Open(-1));
        QVERIFY(!alsa->Open(0));
    });
}

void MidiTest::alsaDisplayName_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("shown");

    // DisplayName is expected to drop the trailing " client:port" address after the last space.
    // Colons inside parentheses in the name stay, and a name with no address comes back unchanged.
    QTest::newRow("through") << "Midi Through:Midi Through Port-0 14:0" << "Midi Through:Midi Through Port-0";
    QTest::newRow("usb") << "UM-ONE:UM-ONE MIDI 1 24:0" << "UM-ONE:UM-ONE MIDI 1";
    QTest::newRow("numbers in the name")
        << "FLUID Synth (4711):Synth input port (4711:0) 128:0" << "FLUID Synth (4711):Synth input port (4711:0)";
    QTest::newRow("no address") << "Some port" << "Some port";
}

void MidiTest::alsaDisplayName()
{
    QFETCH(QString, port);
    QFETCH(QString, shown);
    QCOMPARE(platform::alsa::DisplayName(port.toStdString()), shown);
}

void MidiTest::alsaFindPort_data()
{
    QTest::addColumn<QStringList>("now");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("found");

    const QStringList ports = {"A 14:0", "B 20:0", "C 128:0"};
    // FindPort receives the current list, the old index and the remembered full name with its
    // address. It returns the name's index now, or -1. A port with the same name but another
    // address does not count as a match.
    QTest::newRow("in place") << ports << 1 << "B 20:0" << 1;
    QTest::newRow("moved down") << QStringList{"B 20:0", "C 128:0"} << 2 << "C 128:0" << 1;
    QTest::newRow("moved up") << QStringList{"X 15:0", "A 14:0", "B 20:0"} << 0 << "A 14:0" << 1;
    QTest::newRow("gone") << QStringList{"A 14:0", "C 128:0"} << 1 << "B 20:0" << -1;
    QTest::newRow("list shrank") << QStringList{"A 14:0"} << 2 << "C 128:0" << -1;
    QTest::newRow("same name, other address") << QStringList{"A 14:0", "B 21:0"} << 1 << "B 20:0" << -1;
}

void MidiTest::alsaFindPort()
{
    QFETCH(QStringList, now);
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, found);

    std::vector<std::string> ports;
    for (const QString &port : now)
        ports.push_back(port.toStdString());
    QCOMPARE(platform::alsa::FindPort(ports, index, name.toStdString()), found);
}

void MidiTest::alsaShortMessageLength_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("length");

    // Bytes in a message by status: 3 for note, control and pitch-bend messages, 2 for program
    // change and channel pressure, 1 for tune request and realtime bytes. 0 is given for sysex
    // start and end and for data bytes below 0x80, since these are not short messages.
    QTest::newRow("note on") << 0x99 << 3;
    QTest::newRow("note off") << 0x80 << 3;
    QTest::newRow("control change") << 0xB0 << 3;
    QTest::newRow("program change") << 0xC9 << 2;
    QTest::newRow("channel pressure") << 0xDF << 2;
    QTest::newRow("pitch bend") << 0xE0 << 3;
    QTest::newRow("song position") << 0xF2 << 3;
    QTest::newRow("song select") << 0xF3 << 2;
    QTest::newRow("tune request") << 0xF6 << 1;
    QTest::newRow("clock") << 0xF8 << 1;
    QTest::newRow("reset") << 0xFF << 1;
    QTest::newRow("system exclusive") << 0xF0 << 0;
    QTest::newRow("end of exclusive") << 0xF7 << 0;
    QTest::newRow("data byte") << 0x4B << 0;
}

void MidiTest::alsaShortMessageLength()
{
    QFETCH(int, status);
    QFETCH(int, length);
    QCOMPARE(platform::alsa::ShortMessageLength(uint8_t(status)), length);
}

// Builds main without a GUI application. Because the Q_OBJECT class is declared in this .cpp file,
// the generated moc file must be included at the end.
QTEST_GUILESS_MAIN(MidiTest)
#include "tst_midi.moc"
