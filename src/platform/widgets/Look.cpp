#include "platform/widgets/Look.h"

#include <QFontMetricsF>
#include <QStringList>
#include <QWidget>

namespace platform {
namespace {

constexpr int kPixelSize = 11;
constexpr int kSmallestPixelSize = 8;
// The letters a to z and A to Z span 62138/2048 em in the widths the
// captions were laid out for, those of Liberation Sans, Arimo and Nimbus Sans.
const char kSample[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr double kSampleEm = 62138.0 / 2048.0;

} // namespace

QFont DialogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    // A wider family standing in for these (DejaVu Sans, all a bare Debian
    // has) is taken smaller, until its letters need no more room than theirs
    // at 11 pixels, so that every caption still shows whole. Measured without
    // hinting, which would round each letter's width.
    QFont measured = font;
    measured.setHintingPreference(QFont::PreferNoHinting);
    const double room = kSampleEm * kPixelSize + 0.5;
    int size = kPixelSize;
    for (; size > kSmallestPixelSize; --size) {
        measured.setPixelSize(size);
        if (QFontMetricsF(measured).horizontalAdvance(QLatin1String(kSample)) <= room)
            break;
    }
    font.setPixelSize(size);
    return font;
}

void SetUpDialogWindow(QWidget *window, QSize clientArea, QPoint position)
{
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window->setFont(DialogFont());
    window->setFixedSize(clientArea);
    window->move(position);
}

} // namespace platform
