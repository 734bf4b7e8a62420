#include "platform/SystemSound.h"

#include <QApplication>

namespace platform {
namespace {

class DisplayBell final : public SystemSound {
public:
    void MessageBeep() override { QApplication::beep(); }
};

SystemSound *installed = nullptr;

} // namespace

SystemSound::~SystemSound() = default;

void MessageBeep()
{
    static DisplayBell bell;
    (installed ? *installed : static_cast<SystemSound &>(bell)).MessageBeep();
}

SystemSound *SetSystemSound(SystemSound *sound)
{
    SystemSound *previous = installed;
    installed = sound;
    return previous;
}

} // namespace platform
