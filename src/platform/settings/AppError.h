#pragma once
// The error the program raises for anything the user is to be told: shown
// in the application's standard error box by whoever runs the handler.

#include <QString>

#include <stdexcept>

namespace platform {

class AppError : public std::runtime_error {
public:
    explicit AppError(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString &message() const { return message_; }

private:
    QString message_;
};

} // namespace platform
