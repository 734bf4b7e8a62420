/*
 * Shows the message in a modal critical box over the active window and returns once it is
 * dismissed.
 */
#include "platform/widgets/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

void ErrorBox::Show(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), message,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

} // namespace platform
