#include "platform/widgets/Look.h"

#include <QStringList>
#include <QWidget>

namespace platform {

QFont DialogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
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
