#include "AppIdentity.h"
#include "CommandLine.h"
#include "Config.h"
#include "Main.h"
#include "platform/SystemSound.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SetUpAppIdentity();
    const CommandLine options = ParseCommandLine(QApplication::arguments());
    if (options.outcome == CommandLine::Exit) {
        std::fputs(options.message.toLocal8Bit().constData(), options.exitStatus == 0 ? stdout : stderr);
        return options.exitStatus;
    }

    // Decoded in the background now, so the first beat's bell does not wait for it.
    platform::PrepareSystemSound();

    auto formMain = std::make_unique<TformMain>();
    auto formConfig = std::make_unique<TformConfig>();
    formMain->SetConfig(formConfig.get());
    QObject::connect(formMain.get(), &QDialog::finished, &app, &QApplication::quit);
    if (options.tempo)
        formMain->ApplyTempo(*options.tempo);
    if (options.beats)
        formMain->ChoosePattern(*options.beats);
    formMain->show();
    if (options.start)
        formMain->PressStart();
    const int result = app.exec();
    // Released after the loop, the dialog first; no tick is handled between
    // the two, as nothing on this path processes events.
    formConfig.reset();
    formMain.reset();
    return result;
}
