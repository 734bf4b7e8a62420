#pragma once
// The application's standard error box, and the error type the program raises
// for anything the user is to be told.

#include <QString>
#include <functional>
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

// Modal box titled with the application title, stop icon, the message with
// nothing added and an OK button.
void ShowErrorBox(const QString &message);

// Tests answer the box themselves: while a hook is set it receives the
// message instead of a box being shown. Returns the previous hook.
using ErrorBoxHook = std::function<void(const QString &)>;
ErrorBoxHook SetErrorBoxHook(ErrorBoxHook hook);

// Runs an event handler so that no exception crosses Qt's frames: what it
// raises abandons the handler and is shown in the error box.
template <class F>
void guarded(F &&handler)
{
    try {
        handler();
    } catch (const AppError &e) {
        ShowErrorBox(e.message());
    } catch (const std::exception &e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    }
}

} // namespace platform
