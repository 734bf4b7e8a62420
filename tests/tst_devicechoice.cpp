// Which way to play the output takes: the server PULSE_SERVER names,
// PipeWire's own stream, PulseAudio, or RtAudio, by the servers a desktop
// runs and how each answers; and where the servers' sockets are looked for.
// No server is needed: the devices are stand-ins that answer as told.

#include "OfflineAudio.h"
#include "TestEnvironment.h"

#include "platform/audio/SystemAudioDevice.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>


using namespace platform;

namespace {

// A device that opens and starts as it is told, and keeps count.
class StandInDevice final : public AudioDevice {
public:
    explicit StandInDevice(std::string name) : name_(std::move(name)) {}
    bool Open(AudioOut &, unsigned, unsigned) override
    {
        ++opens;
        open = opensOk;
        return open;
    }
    bool Start() override { return open && startsOk; }
    void Close() override { open = false; }
    unsigned SampleRate() const override { return 48000; }
    unsigned PeriodFrames() const override { return 1024; }
    std::string Name() const override { return name_; }
    void Wake() override { ++wakes; }
    bool WritesOver() const override { return writesOver; }

    bool opensOk = true;
    bool writesOver = false;
    int wakes = 0;
    bool startsOk = true;
    bool open = false;
    int opens = 0;

private:
    std::string name_;
};

// A desktop as the choice finds it: its servers, sockets and devices.
struct Desktop {
    QString pulseServer;
    bool pulseSocket = false;
    bool pipewireSocket = false;
    bool pulseOnPipeWire = false;
    StandInDevice *named = nullptr, *pulse = nullptr, *pipewire = nullptr, *others = nullptr;

    SoundSystems Systems()
    {
        SoundSystems systems;
        auto namedDevice = std::make_unique<StandInDevice>("PULSE_SERVER's");
        auto pulseDevice = std::make_unique<StandInDevice>("PulseAudio");
        auto pipewireDevice = std::make_unique<StandInDevice>("PipeWire");
        auto othersDevice = std::make_unique<StandInDevice>("RtAudio");
        named = namedDevice.get();
        pulse = pulseDevice.get();
        pipewire = pipewireDevice.get();
        others = othersDevice.get();
        named->opensOk = false;
        systems.named = std::move(namedDevice);
        systems.pulse = std::move(pulseDevice);
        systems.pipewire = std::move(pipewireDevice);
        systems.others = std::move(othersDevice);
        systems.pulseOnPipeWire = [this] { return pulseOnPipeWire; };
        systems.namedFailure = [] { return std::string("Connection refused"); };
        systems.pulseServer = [this] { return pulseServer; };
        systems.pulseSocket = [this] { return pulseSocket; };
        systems.pipewireSocket = [this] { return pipewireSocket; };
        return systems;
    }
};

bool MakeFile(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).path()) && QFile(path).open(QIODevice::WriteOnly);
}

} // namespace

class DeviceChoiceTest : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void unreachableServerToldOnce();
    void silentPipeWireLeftForGood();
    void takeBackReachesTheDeviceThatPlays();
    void pipewireSocket_data();
    void pipewireSocket();
    void pulseSocket_data();
    void pulseSocket();
};

void DeviceChoiceTest::choice_data()
{
    QTest::addColumn<QString>("pulseServer"); // what PULSE_SERVER says
    QTest::addColumn<bool>("named");          // the server it names answers
    QTest::addColumn<bool>("pulseSocket");
    QTest::addColumn<QString>("pulse");    // the server that answers there: "PulseAudio", "PipeWire", or none
    QTest::addColumn<bool>("pipewireSocket");
    QTest::addColumn<QString>("pipewire"); // its own stream: "plays", "silent" (opens, never plays), or none
    QTest::addColumn<bool>("others");      // RtAudio opens
    QTest::addColumn<QString>("playing");  // the device playing at the end; empty for none
    QTest::addColumn<QStringList>("said"); // a part of each line logged, in order

    const QString refused = QStringLiteral("unix:/nonexistent");
    const QString remote = QStringLiteral("tcp:sound.example:4713");
    QTest::newRow("PulseAudio") << "" << false << true << "PulseAudio" << false << "" << true << "PulseAudio"
                                << QStringList();
    QTest::newRow("PulseAudio, beside a PipeWire that serves video only")
        << "" << false << true << "PulseAudio" << true << "plays" << true << "PulseAudio" << QStringList();
    QTest::newRow("PipeWire with its PulseAudio service: its own stream")
        << "" << false << true << "PipeWire" << true << "plays" << true << "PipeWire" << QStringList();
    QTest::newRow("PipeWire without its PulseAudio service: its own stream")
        << "" << false << false << "" << true << "plays" << true << "PipeWire" << QStringList();
    QTest::newRow("a PulseAudio socket left by a server gone, and PipeWire")
        << "" << false << true << "" << true << "plays" << true << "PipeWire" << QStringList();
    QTest::newRow("PipeWire's own stream silent: its PulseAudio service")
        << "" << false << true << "PipeWire" << true << "silent" << true << "PulseAudio"
        << QStringList{"did not play"};
    QTest::newRow("PipeWire's own stream does not open: its PulseAudio service")
        << "" << false << true << "PipeWire" << true << "" << true << "PulseAudio" << QStringList();
    QTest::newRow("PipeWire's socket, its daemon refuses: RtAudio")
        << "" << false << false << "" << true << "" << true << "RtAudio" << QStringList();
    QTest::newRow("PipeWire's own stream silent, no PulseAudio service: RtAudio")
        << "" << false << false << "" << true << "silent" << true << "RtAudio" << QStringList{"did not play"};
    QTest::newRow("PULSE_SERVER answers: its server, never PipeWire's own stream")
        << remote << true << true << "PipeWire" << true << "plays" << true << "PULSE_SERVER's" << QStringList();
    QTest::newRow("PULSE_SERVER answers: its server, not this machine's PulseAudio")
        << refused << true << true << "PulseAudio" << false << "" << true << "PULSE_SERVER's" << QStringList();
    QTest::newRow("PULSE_SERVER refuses: this machine's PulseAudio")
        << refused << false << true << "PulseAudio" << true << "plays" << true << "PulseAudio"
        << QStringList{"PULSE_SERVER names (unix:/nonexistent) cannot be reached (Connection refused); playing "
                       "through this machine's PulseAudio instead"};
    QTest::newRow("PULSE_SERVER refuses: this machine's PipeWire, its own stream")
        << refused << false << true << "PipeWire" << true << "plays" << true << "PipeWire"
        << QStringList{"(unix:/nonexistent) cannot be reached (Connection refused); playing through this "
                       "machine's PipeWire instead"};
    QTest::newRow("PULSE_SERVER refuses, PipeWire's own stream silent: its PulseAudio service")
        << refused << false << true << "PipeWire" << true << "silent" << true << "PulseAudio"
        << QStringList{"cannot be reached (Connection refused); playing through this machine's PipeWire instead",
                       "did not play"};
    QTest::newRow("PULSE_SERVER cannot be reached, no PulseAudio here: PipeWire's own stream")
        << remote << false << false << "" << true << "plays" << true << "PipeWire"
        << QStringList{"PULSE_SERVER names (tcp:sound.example:4713) cannot be reached (Connection refused); "
                       "playing through this machine's PipeWire instead"};
    QTest::newRow("PULSE_SERVER cannot be reached, no server here: RtAudio")
        << remote << false << false << "" << false << "" << true << "RtAudio"
        << QStringList{"cannot be reached (Connection refused); playing through this machine's RtAudio instead"};
    QTest::newRow("PULSE_SERVER cannot be reached, nothing here")
        << remote << false << false << "" << false << "" << false << ""
        << QStringList{"cannot be reached (Connection refused), and none of this machine's own sound systems"};
    QTest::newRow("no sound server: RtAudio")
        << "" << false << false << "" << false << "" << true << "RtAudio" << QStringList();
    QTest::newRow("nothing at all")
        << "" << false << false << "" << false << "" << false << "" << QStringList{"no sound system"};
}

// The output plays where the desktop lets it, on exactly one device, and a
// way to play that fails is left for the next, each said in one line.
void DeviceChoiceTest::choice()
{
    QFETCH(QString, pulseServer);
    QFETCH(bool, named);
    QFETCH(bool, pulseSocket);
    QFETCH(QString, pulse);
    QFETCH(bool, pipewireSocket);
    QFETCH(QString, pipewire);
    QFETCH(bool, others);
    QFETCH(QString, playing);
    QFETCH(QStringList, said);
    Desktop desktop{pulseServer, pulseSocket, pipewireSocket, pulse == "PipeWire"};
    SystemAudioDevice device(desktop.Systems());
    desktop.named->opensOk = named;
    desktop.pulse->opensOk = !pulse.isEmpty();
    desktop.pipewire->opensOk = !pipewire.isEmpty();
    desktop.pipewire->startsOk = pipewire == "plays";
    desktop.others->opensOk = others;
    OfflineOutput o;
    LogCatcher log;

    const bool opened = device.Open(*o.out, 48000, 1024);
    const bool started = opened && device.Start();
    QCOMPARE(started, !playing.isEmpty());
    QCOMPARE(QString::fromStdString(device.Name()), playing);
    const int open = int(desktop.named->open) + int(desktop.pulse->open) + int(desktop.pipewire->open)
        + int(desktop.others->open);
    QCOMPARE(open, playing.isEmpty() ? 0 : 1);
    const QStringList lines = LogCatcher::All().split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == said.size(), qPrintable(LogCatcher::All()));
    for (int i = 0; i < said.size(); ++i)
        QVERIFY2(lines[i].contains(said[i]), qPrintable(lines[i]));
}

// The keeper opens again every few seconds while nothing plays: a server
// that cannot be reached is told once while that lasts, and again once it
// has answered in between.
void DeviceChoiceTest::unreachableServerToldOnce()
{
    Desktop desktop{QStringLiteral("tcp:sound.example:4713"), false, true, false};
    SystemAudioDevice device(desktop.Systems());
    desktop.pulse->opensOk = false;
    OfflineOutput o;
    LogCatcher log;
    for (int attempt = 0; attempt < 3; ++attempt)
        QVERIFY(device.Open(*o.out, 48000, 1024));
    QCOMPARE(device.Name(), std::string("PipeWire"));
    QCOMPARE(LogCatcher::Count("cannot be reached"), 1);
    desktop.named->opensOk = true;
    QVERIFY(device.Open(*o.out, 48000, 1024));
    QCOMPARE(device.Name(), std::string("PULSE_SERVER's"));
    desktop.named->opensOk = false;
    QVERIFY(device.Open(*o.out, 48000, 1024));
    QVERIFY2(LogCatcher::Count("cannot be reached") == 2, qPrintable(LogCatcher::All()));
}

// What is taken back wakes the device that plays, the one PipeWire's
// silence fell back to included, and says whether it writes over its
// queue; nothing is woken before a stream has started.
void DeviceChoiceTest::takeBackReachesTheDeviceThatPlays()
{
    Desktop desktop{QString(), true, true, true}; // PipeWire, with its PulseAudio service
    SystemAudioDevice device(desktop.Systems());
    desktop.pipewire->startsOk = false;
    desktop.pulse->writesOver = true;
    OfflineOutput o;
    LogCatcher log;
    device.Wake();
    QVERIFY(device.Open(*o.out, 48000, 1024));
    QCOMPARE(device.Name(), std::string("PipeWire"));
    QVERIFY(!device.WritesOver());
    device.Wake();
    QVERIFY(device.Start());
    QCOMPARE(device.Name(), std::string("PulseAudio"));
    QVERIFY(device.WritesOver());
    device.Wake();
    QCOMPARE(desktop.pulse->wakes, 1);
    QCOMPARE(desktop.pipewire->wakes + desktop.others->wakes, 0);
}

// A PipeWire whose own stream never played is not tried again when the
// stream opens anew; one that has played is, after a passing failure.
void DeviceChoiceTest::silentPipeWireLeftForGood()
{
    Desktop desktop{QString(), false, true, false};
    SystemAudioDevice device(desktop.Systems());
    desktop.pipewire->startsOk = false;
    OfflineOutput o;
    LogCatcher log;
    QVERIFY(device.Open(*o.out, 48000, 1024));
    QVERIFY(device.Start());
    QCOMPARE(device.Name(), std::string("RtAudio"));
    const int opens = desktop.pipewire->opens;
    device.Close();
    desktop.pipewire->startsOk = true;
    QVERIFY(device.Open(*o.out, 48000, 1024));
    QCOMPARE(device.Name(), std::string("RtAudio"));
    QCOMPARE(desktop.pipewire->opens, opens);

    Desktop played{QString(), false, true, false};
    SystemAudioDevice again(played.Systems());
    QVERIFY(again.Open(*o.out, 48000, 1024));
    QVERIFY(again.Start());
    again.Close();
    played.pipewire->startsOk = false; // a suspended sink
    QVERIFY(again.Open(*o.out, 48000, 1024));
    QVERIFY(!again.Start());
    QCOMPARE(again.Name(), std::string("PipeWire"));
    QCOMPARE(played.others->opens, 0);
}

void DeviceChoiceTest::pipewireSocket_data()
{
    QTest::addColumn<QString>("socket");  // made under the temporary folder; empty for none
    QTest::addColumn<QString>("runtime"); // XDG_RUNTIME_DIR, under it
    QTest::addColumn<QString>("pipewireRuntime"); // PIPEWIRE_RUNTIME_DIR, under it; empty for unset
    QTest::addColumn<QString>("remote");  // PIPEWIRE_REMOTE; "@" stands for the temporary folder
    QTest::addColumn<bool>("found");
    QTest::newRow("pipewire-0 in the runtime folder") << "run/pipewire-0" << "run" << "" << "" << true;
    QTest::newRow("none there") << "" << "run" << "" << "" << false;
    QTest::newRow("PipeWire's own runtime folder first")
        << "pw/pipewire-0" << "run" << "pw" << "" << true;
    QTest::newRow("PipeWire's own runtime folder only")
        << "run/pipewire-0" << "run" << "pw" << "" << false;
    QTest::newRow("the name PIPEWIRE_REMOTE gives") << "run/studio" << "run" << "" << "studio" << true;
    QTest::newRow("the path PIPEWIRE_REMOTE gives") << "elsewhere/sock" << "run" << "" << "@/elsewhere/sock" << true;
    QTest::newRow("PIPEWIRE_REMOTE's socket, not the usual one")
        << "run/pipewire-0" << "run" << "" << "studio" << false;
}

void DeviceChoiceTest::pipewireSocket()
{
    QFETCH(QString, socket);
    QFETCH(QString, runtime);
    QFETCH(QString, pipewireRuntime);
    QFETCH(QString, remote);
    QFETCH(bool, found);
    SavedEnv a("XDG_RUNTIME_DIR"), b("PIPEWIRE_RUNTIME_DIR"), c("PIPEWIRE_REMOTE");
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(runtime));
    if (!socket.isEmpty())
        QVERIFY(MakeFile(root.filePath(socket)));
    qputenv("XDG_RUNTIME_DIR", root.filePath(runtime).toLocal8Bit());
    pipewireRuntime.isEmpty() ? qunsetenv("PIPEWIRE_RUNTIME_DIR")
                              : qputenv("PIPEWIRE_RUNTIME_DIR", root.filePath(pipewireRuntime).toLocal8Bit());
    remote.isEmpty() ? qunsetenv("PIPEWIRE_REMOTE")
                     : qputenv("PIPEWIRE_REMOTE", remote.replace('@', root.path()).toLocal8Bit());
    QCOMPARE(PipeWireSocketFound(), found);
}

void DeviceChoiceTest::pulseSocket_data()
{
    QTest::addColumn<QString>("socket");      // made under the temporary folder; empty for none
    QTest::addColumn<QString>("runtimePath"); // PULSE_RUNTIME_PATH, under it; empty for unset
    QTest::addColumn<bool>("found");
    QTest::newRow("native in the runtime folder's pulse") << "run/pulse/native" << "" << true;
    QTest::newRow("none there") << "" << "" << false;
    QTest::newRow("PULSE_RUNTIME_PATH's") << "mine/native" << "mine" << true;
    QTest::newRow("PULSE_RUNTIME_PATH's only") << "run/pulse/native" << "mine" << false;
}

void DeviceChoiceTest::pulseSocket()
{
    QFETCH(QString, socket);
    QFETCH(QString, runtimePath);
    QFETCH(bool, found);
    SavedEnv a("XDG_RUNTIME_DIR"), b("PULSE_RUNTIME_PATH");
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath("run"));
    if (!socket.isEmpty())
        QVERIFY(MakeFile(root.filePath(socket)));
    qputenv("XDG_RUNTIME_DIR", root.filePath("run").toLocal8Bit());
    runtimePath.isEmpty() ? qunsetenv("PULSE_RUNTIME_PATH")
                          : qputenv("PULSE_RUNTIME_PATH", root.filePath(runtimePath).toLocal8Bit());
    // A system-wide server's socket is found whatever the user's.
    const bool systemWide = QFileInfo::exists("/var/run/pulse/native");
    QCOMPARE(PulseSocketFound(), found || systemWide);
}

QTEST_GUILESS_MAIN(DeviceChoiceTest)
#include "tst_devicechoice.moc"
