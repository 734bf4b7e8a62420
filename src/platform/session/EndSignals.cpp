#include "platform/session/EndSignals.h"

#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace platform {
namespace {

// A signal handler has no object to reach: the pipe's write end is the one
// thing it needs, kept here while an EndSignals lives.
std::atomic<int> writeEnd{-1};
// Handlers between reading writeEnd and writing to it, so that the pipe is
// not closed (and its number reused) under them.
std::atomic<int> writing{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may use only lock-free atomics");

extern "C" void OnEndSignal(int signo)
{
    // Only async-signal-safe calls: the write, and errno kept for whatever
    // the signal interrupted.
    const int saved = errno;
    writing.fetch_add(1);
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signo);
        // A full pipe already holds signals enough to end the program.
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
    writing.fetch_sub(1);
    errno = saved;
}

} // namespace

EndSignals::EndSignals(QObject *parent) : QObject(parent)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("The program cannot catch the desktop's signals to end: %s", strerror(errno));
        return;
    }
    int expected = -1;
    if (!writeEnd.compare_exchange_strong(expected, fds[1])) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
    notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });

    for (Caught &c : caught_) {
        struct sigaction now {};
        if (sigaction(c.signo, nullptr, &now) != 0 || now.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        c.installed = sigaction(c.signo, &action, &c.previous) == 0;
    }
}

EndSignals::~EndSignals()
{
    for (Caught &c : caught_) {
        if (c.installed)
            sigaction(c.signo, &c.previous, nullptr);
    }
    if (writeEnd_ < 0)
        return;
    writeEnd.store(-1);
    // A handler on another thread may still hold the old number.
    while (writing.load() != 0)
        sched_yield();
    delete notifier_;
    close(readEnd_);
    close(writeEnd_);
}

bool EndSignals::Catches(int signo) const
{
    for (const Caught &c : caught_) {
        if (c.signo == signo)
            return c.installed;
    }
    return false;
}

void EndSignals::Drain()
{
    unsigned char bytes[64];
    ssize_t n;
    do
        n = read(readEnd_, bytes, sizeof bytes);
    while (n < 0 && errno == EINTR);
    // What is left wakes the notifier again; a receiver may end this object.
    const QPointer<EndSignals> alive(this);
    for (ssize_t i = 0; i < n && alive; ++i)
        emit Received(bytes[i]);
}

} // namespace platform
