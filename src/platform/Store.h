#pragma once
// The per-user settings store: keys of named values with the registry's
// rules, kept as one text file per key under the user's configuration folder.

#include "platform/ErrorBox.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

class StoreError : public AppError {
public:
    using AppError::AppError;
};

class TRegistry {
public:
    TRegistry();
    ~TRegistry();  // closes the key
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    // Opens `key` (e.g. "Software\\Quorvane\\Taktolo") with full access.
    // canCreate: create it and any missing parent when absent. False, without
    // an error, when it does not exist or cannot be opened or created.
    bool OpenKey(const QString &key, bool canCreate);
    // Throws StoreError "Failed to get data for '%s'" or "Invalid data type for '%s'".
    int32_t ReadInteger(const QString &name);
    // Throws StoreError "Failed to set data for '%s'".
    void WriteInteger(const QString &name, int32_t value);
    void CloseKey();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
