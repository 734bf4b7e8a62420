#include "AppIdentity.h"

#include <QGuiApplication>

#ifndef TAKTOLO_VERSION
#error "TAKTOLO_VERSION must come from the build"
#endif

QString AppId()
{
    return QStringLiteral("io.github.taktolo.Taktolo");
}

QIcon AppIcon()
{
    // The resources sit in a static library, whose unreferenced objects the
    // linker drops: this call is what keeps them in.
    Q_INIT_RESOURCE(Taktolo);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/Taktolo-%1.png").arg(size), QSize(size, size));
    return icon;
}

void NameTheApp()
{
    QCoreApplication::setApplicationName(QStringLiteral("Taktolo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAKTOLO_VERSION));
}

void SetUpAppIdentity()
{
    NameTheApp();
    // No display name: Qt would append it to every window's title but its own,
    // so the dialog would read "Configure — Taktolo". Where one is asked for,
    // as for the error box's title, Qt gives the application name instead.
    QGuiApplication::setDesktopFileName(AppId());
    QGuiApplication::setWindowIcon(AppIcon());
}
