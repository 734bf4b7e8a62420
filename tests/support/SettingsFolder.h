#pragma once
// A settings folder of a test's own: XDG_CONFIG_HOME points into a fresh
// temporary folder, where the store keeps the program's key file.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class SettingsFolder {
public:
    SettingsFolder();
    // Makes every folder below writable again, so a test that made one
    // read-only still leaves nothing behind.
    ~SettingsFolder();
    SettingsFolder(const SettingsFolder &) = delete;
    SettingsFolder &operator=(const SettingsFolder &) = delete;

    bool isValid() const { return temp_.isValid(); }
    QString root() const { return temp_.path(); }
    QString config() const { return root() + QStringLiteral("/config"); }
    QString keyFolder() const { return config() + QStringLiteral("/Quorvane"); }
    QString keyFile() const { return keyFolder() + QStringLiteral("/Taktolo.reg"); }

    // Writes the key file with exactly these bytes; false when it could not.
    bool writeKey(const QByteArray &bytes) const;

private:
    QTemporaryDir temp_;
};
