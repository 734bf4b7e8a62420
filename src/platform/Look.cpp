/*
 * Builds the dialog font: sans families tried in the listed order, sized in pixels rather than
 * points.
 */
#include "platform/Look.h"

#include <QStringList>

namespace platform {

QFont DialogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

} // namespace platform
