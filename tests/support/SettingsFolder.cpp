/*
 * Points XDG_CONFIG_HOME at config() inside a fresh temporary folder, writes raw key files there,
 * and gives owner permissions back before removal.
 */
#include "SettingsFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>

SettingsFolder::SettingsFolder()
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config()));
}

SettingsFolder::~SettingsFolder()
{
    // Root first, then every subfolder including hidden ones, so the QTemporaryDir member,
    // destroyed after this body, can delete the tree.
    chmod(QFile::encodeName(root()).constData(), 0700);
    QDirIterator it(root(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        chmod(QFile::encodeName(it.next()).constData(), 0700);
}

bool SettingsFolder::writeKey(const QByteArray &bytes) const
{
    if (!QDir().mkpath(keyFolder()))
        return false;
    QFile file(keyFile());
    // True only when the whole byte count was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
