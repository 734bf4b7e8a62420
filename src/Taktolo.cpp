#include "AppIdentity.h"
#include "CommandLine.h"
#include "Engine.h"
#include "Program.h"

#include <QApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SetUpAppIdentity();
    const CommandLine options = ParseCommandLine(QApplication::arguments());
    if (options.outcome == CommandLine::Exit) {
        std::fputs(options.message.toLocal8Bit().constData(), options.exitStatus == 0 ? stdout : stderr);
        return options.exitStatus;
    }

    TEngine engine;
    int result = 0;
    {
        TProgram program(engine.ticks, engine.devices, engine.bell, engine.keeper, engine.output, engine.store,
                         engine.errorBox);
        TformMain &formMain = program.formMain();
        if (options.tempo)
            formMain.ApplyTempo(*options.tempo);
        if (options.beats)
            formMain.ChoosePattern(*options.beats);
        formMain.show();
        if (options.start)
            formMain.PressStart();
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
