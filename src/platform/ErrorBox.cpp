/*
 * Shows the error box, or passes the message to a hook set in its place; SetErrorBoxHook swaps
 * hooks and returns the old one to restore.
 */
#include "platform/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {
namespace {
ErrorBoxHook hook;
}

ErrorBoxHook SetErrorBoxHook(ErrorBoxHook newHook)
{
    ErrorBoxHook old = std::move(hook);
    hook = std::move(newHook);
    return old;
}

void ShowErrorBox(const QString &message)
{
    if (hook) {
        hook(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), message,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

} // namespace platform
