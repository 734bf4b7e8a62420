#pragma once
// SIGTERM and SIGHUP, which the desktop sends to end a session (logout,
// shutdown, a closed terminal), turned into a Qt signal on the UI thread, so
// that the program ends there as its Exit does.

#include <QObject>

#include <csignal>

class QSocketNotifier;

namespace platform {

class EndSignals : public QObject {
    Q_OBJECT
public:
    // Catches both signals from now on, but one that was ignored when the
    // program started (nohup) stays ignored. One object at a time: a
    // second catches nothing.
    explicit EndSignals(QObject *parent = nullptr);
    // The previous handlers back.
    ~EndSignals() override;
    EndSignals(const EndSignals &) = delete;
    EndSignals &operator=(const EndSignals &) = delete;

    // The signals this object catches.
    bool Catches(int signo) const;

signals:
    // Once for each signal caught, in the order they came.
    void Received(int signo);

private:
    void Drain();

    int readEnd_ = -1;
    int writeEnd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    struct Caught {
        int signo;
        bool installed;
        struct sigaction previous;
    };
    Caught caught_[2] = {{SIGTERM, false, {}}, {SIGHUP, false, {}}};
};

} // namespace platform
