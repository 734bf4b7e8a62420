#include "Main.h"

#include <QApplication>
#include <QIcon>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Taktolo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Taktolo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Taktolo.xpm")));

    auto formMain = std::make_unique<TformMain>();
    QObject::connect(formMain.get(), &QDialog::finished, &app, &QApplication::quit);
    formMain->show();
    const int result = app.exec();
    // Released in this order after the loop: the main window's release
    // detaches the clock before anything it reads is gone.
    formMain.reset();
    return result;
}
