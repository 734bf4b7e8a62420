#pragma once
// The per-user settings store: keys of named values with the registry's
// rules, kept as one text file per key under the user's configuration folder:
// Software\Quorvane\Taktolo is <configHome>/Quorvane/Taktolo.reg, where
// configHome is $XDG_CONFIG_HOME (~/.config when unset). The file's syntax: RegFile.h.

#include "platform/settings/AppError.h"
#include "platform/settings/RegFile.h"
#include "platform/settings/XdgDirs.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class StoreError : public AppError {
public:
    using AppError::AppError;
};

// A key's values as one read of its file found them, so that values read
// together come from one save.
class TKeyValues {
public:
    // Throws as TRegistry::ReadInteger does.
    int32_t ReadInteger(const QString &name) const;
    // The value's data as the file writes it (dword:0000003g, "50"),
    // for telling the user what was found; empty when it is missing.
    QString Found(const QString &name) const;
    bool Has(const QString &name) const;
    // The value's text when it is a text value; nothing when it is missing
    // or of another type.
    std::optional<QString> ReadText(const QString &name) const;

private:
    friend class TRegistry;
    bool read_ = false;  // the file could be read whole
    TRegFile file_;
};

class TRegistry {
public:
    explicit TRegistry(QString configHome = XdgConfigHome());
    ~TRegistry();  // closes the key
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    // Opens `key` (e.g. "Software\\Quorvane\\Taktolo"), only as the owner of
    // the settings folder could reach it themselves, whatever links lead
    // there. For reading (canCreate false) it must exist and be readable;
    // a key that may only be read opens, and saving it fails. With
    // canCreate it must be writable by its file's and folder's permission
    // bits, so a read-only key does not open even for root, and it is
    // created with any missing parent when absent. False, without an
    // error, when it does not exist or cannot be opened or created.
    bool OpenKey(const QString &key, bool canCreate);
    // Throws StoreError "Failed to get data for '%s'" (missing, unparsable,
    // or more than 4 bytes) or "Invalid data type for '%s'" (at most 4 bytes,
    // not a dword).
    int32_t ReadInteger(const QString &name);
    // Reads the file once; a file that cannot be read gives values that
    // all fail as missing ones do.
    TKeyValues ReadValues();
    // Saves at once, replacing the file whole and keeping its other lines.
    // Throws StoreError "Failed to set data for '%s'".
    void WriteInteger(const QString &name, int32_t value);
    // Saves every value in one read-modify-write of the file, under a lock
    // that other programs saving into the folder wait for: the file then
    // holds all of them or, when saving fails, none; another program saving
    // at once leaves its set or this one, never a mix. Removes what saves
    // killed part way left behind. Throws StoreError "Failed to set data
    // for '%s'" naming the first value, or the first whose name cannot be
    // written.
    void WriteIntegers(const std::vector<std::pair<QString, int32_t>> &values);
    // As WriteIntegers, with text values among them.
    using Value = std::variant<int32_t, QString>;
    void WriteValues(const std::vector<std::pair<QString, Value>> &values);
    void CloseKey();
    // Why nothing can be saved to `key` where it can be reached (a file or
    // folder made read-only, a read-only mount): "cannot write to <file>:
    // <the system's reason>" or "cannot write in the folder <folder>: ...".
    // Empty when it can be saved, or cannot be reached at all.
    QString WhyReadOnly(const QString &key) const;

    // Closes the key when it goes out of scope, whatever happened meanwhile.
    class Closer {
    public:
        explicit Closer(TRegistry &store) : store_(store) {}
        ~Closer() { store_.CloseKey(); }
        Closer(const Closer &) = delete;
        Closer &operator=(const Closer &) = delete;
    private:
        TRegistry &store_;
    };

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
