#include "Engine.h"
#include "Program.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Taktolo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Taktolo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Taktolo.xpm")));

    TEngine engine;
    int result = 0;
    {
        TProgram program(engine.ticks, engine.devices, engine.bell, engine.keeper, engine.output, engine.store,
                         engine.errorBox);
        program.formMain().show();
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
