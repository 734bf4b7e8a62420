#include "AppIdentity.h"

#include <QApplication>
#include <QPixmap>
#include <QtTest>

class AppIdentityTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SetUpAppIdentity(); }
    void windowIcon_data();
    void windowIcon();
    void names();
};

void AppIdentityTest::windowIcon_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%d", size) << size;
}

// The icon main sets comes from the resources, which only stay linked in
// when something calls for them.
void AppIdentityTest::windowIcon()
{
    QFETCH(int, size);
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    QVERIFY2(icon.availableSizes().contains(QSize(size, size)), "no image drawn for this size");
    const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(size, size));
    // Drawn, with a clear margin: the corners are transparent, the middle is not.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size - 1, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
}

void AppIdentityTest::names()
{
    QCOMPARE(QApplication::applicationName(), QStringLiteral("Taktolo"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+(\\.\\d+)?$"))
                .match(QApplication::applicationVersion()).hasMatch());
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("io.github.taktolo.Taktolo"));
    QCOMPARE(AppId(), QGuiApplication::desktopFileName());
    // Qt appends a display name that was set to every window title but its
    // own ("Configure — Taktolo"). Unset, it follows the application name.
    QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Taktolo"));
    QApplication::setApplicationName(QStringLiteral("Renamed"));
    const QString followed = QApplication::applicationDisplayName();
    QApplication::setApplicationName(QStringLiteral("Taktolo"));
    QCOMPARE(followed, QStringLiteral("Renamed"));
}

QTEST_MAIN(AppIdentityTest)
#include "tst_appidentity.moc"
