#include "Program.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>

TProgram::TProgram(platform::TickSource &ticks, platform::MidiOutSystem &devices, platform::SystemSound &sound,
                   platform::SoundOutput &output, platform::OutputGain &gain, platform::TRegistry &store,
                   platform::ErrorBox &errors, platform::Alarm &alarm)
    : formMain_(std::make_unique<TformMain>(ticks, devices, sound, output, gain, alarm, errors)),
      formConfig_(std::make_unique<TformConfig>(devices, sound, output, gain, store, errors))
{
    Wire();
}

TProgram::TProgram(platform::TickSource &ticks, platform::MidiOutSystem &devices, platform::SystemSound &sound,
                   platform::SoundOutput &output, platform::OutputGain &gain, platform::TRegistry &store,
                   platform::ErrorBox &errors)
    : ownAlarm_(std::make_unique<platform::PreciseAlarm>(ticks)),
      formMain_(std::make_unique<TformMain>(ticks, devices, sound, output, gain, *ownAlarm_, errors)),
      formConfig_(std::make_unique<TformConfig>(devices, sound, output, gain, store, errors))
{
    Wire();
}

void TProgram::Wire()
{
    formMain_->SetConfig(formConfig_.get());
    const TformConfig::Beat last = formConfig_->LoadBeat();
    formMain_->ApplyTempo(last.tempo);
    formMain_->ChoosePattern(last.beats);
    // Kept first, then the loop ends: closing the main window, by Exit or
    // by its close box, ends the program.
    QObject::connect(formMain_.get(), &QDialog::finished, formConfig_.get(), [this] {
        formConfig_->SaveBeat({formMain_->ShownTempo(), formMain_->Pattern()});
    });
    QObject::connect(formMain_.get(), &QDialog::finished, QCoreApplication::instance(), &QCoreApplication::quit);
    // At logout the session may end the program without closing its window.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::commitDataRequest, formConfig_.get(), [this] {
            formConfig_->SaveBeat({formMain_->ShownTempo(), formMain_->Pattern()});
        });
    }
}

void TProgram::End()
{
    // A session's end sends SIGHUP right after SIGTERM: once closed, done.
    if (!formMain_->isVisible())
        return;
    if (formConfig_->isVisible())
        formConfig_->reject();
    formMain_->reject();
}

TProgram::~TProgram()
{
    formConfig_.reset();
    formMain_.reset();
}
