#include "AppIdentity.h"
#include "CommandLine.h"
#include "Engine.h"
#include "Program.h"
#include "platform/session/EndSignals.h"

#include <QApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // Read before the GUI application reaches for a display, so that help,
    // the version and refusals answer over ssh and in build scripts too.
    NameTheApp();
    const CommandLine options = ReadCommandLine(argc, argv);
    if (options.outcome == CommandLine::Exit) {
        std::fputs(options.message.toLocal8Bit().constData(), options.exitStatus == 0 ? stdout : stderr);
        return options.exitStatus;
    }

    QApplication app(argc, argv);
    SetUpAppIdentity();

    TEngine engine;
    int result = 0;
    {
        TProgram program(engine.ticks, engine.devices, engine.bell, engine.keeper, engine.output, engine.store,
                         engine.errorBox, engine.alarm);
        TformMain &formMain = program.formMain();
        if (options.tempo)
            formMain.ApplyTempo(*options.tempo);
        if (options.beats)
            formMain.ChoosePattern(*options.beats);
        formMain.show();
        if (options.start)
            formMain.PressStart();
        // From here the desktop's SIGTERM and SIGHUP end the program as Exit
        // does; until the loop runs, nothing has changed that needs keeping.
        platform::EndSignals ends;
        QObject::connect(&ends, &platform::EndSignals::Received, &formMain, [&program] { program.End(); });
        result = app.exec();
    }
    if (!engine.keeper.Shutdown()) {
        // A call into a hung sound server cannot be taken back: leave without
        // releasing what it may still touch.
        std::fflush(nullptr);
        _exit(result);
    }
    return result;
}
