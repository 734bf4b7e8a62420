#include "platform/Look.h"

#include <QLabel>

namespace platform {

QFont DialogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

void ShowAccessKeyWithoutTarget(QLabel *label)
{
    // A label is its own buddy: Qt then draws the mnemonic, and since a label
    // takes no focus and is no button, the shortcut has nothing to act on.
    label->setBuddy(label);
}

} // namespace platform
