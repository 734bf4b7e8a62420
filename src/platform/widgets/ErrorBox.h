#pragma once
// The application's standard error box, and the guard that keeps exceptions
// out of Qt's frames by showing them there.

#include <QString>

#include <exception>

namespace platform {

// Modal box titled with the application title, stop icon, the message with
// nothing added and an OK button. Tests pass one that records instead.
class ErrorBox {
public:
    virtual ~ErrorBox() = default;
    virtual void Show(const QString &message);
};

// Runs an event handler so that no exception crosses Qt's frames: what it
// raises abandons the handler and is shown in the error box.
template <class F>
void guarded(ErrorBox &errors, F &&handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        errors.Show(QString::fromUtf8(e.what()));
    } catch (...) {
        errors.Show(QStringLiteral("Unexpected error"));
    }
}

} // namespace platform
