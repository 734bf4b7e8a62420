#include "platform/time/Realtime.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QVariant>
#include <QtGlobal>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/resource.h>

namespace platform {

bool RealtimePriority::Raise(int tid)
{
    // A thread a sound library already runs at a higher real-time priority
    // (PipeWire's data thread, where the graph waits for our cycle) keeps
    // it: ours would only lower it.
    const int policy = sched_getscheduler(tid);
    sched_param current{};
    if (policy >= 0 && sched_getparam(tid, &current) == 0) {
        const int kind = policy & ~SCHED_RESET_ON_FORK;
        if ((kind == SCHED_FIFO || kind == SCHED_RR) && current.sched_priority >= Priority)
            return true;
    }
    if (Direct(tid))
        return true;
    const QString refused = ThroughRealtimeKit(tid);
    if (refused.isEmpty())
        return true;
    if (!told_.exchange(true))
        qInfo("Timing: real-time scheduling was not granted (%s); the beat's threads run at normal priority",
              qPrintable(refused));
    return false;
}

bool RealtimePriority::Direct(int tid)
{
    sched_param param{};
    param.sched_priority = Priority;
    // Threads the process starts later do not inherit it.
    return sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

QString RealtimePriority::ThroughRealtimeKit(int tid)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return QStringLiteral("no system bus");
    const QString service = QStringLiteral("org.freedesktop.RealtimeKit1");
    const QString path = QStringLiteral("/org/freedesktop/RealtimeKit1");
    QDBusInterface properties(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    QDBusInterface kit(service, path, service, bus);
    if (!properties.isValid() || !kit.isValid())
        return QStringLiteral("no RealtimeKit");
    // RealtimeKit grants only to a process that bounds its real-time threads'
    // run without blocking to its limit; ours block every millisecond.
    const QDBusReply<QVariant> maxUs = properties.call(QStringLiteral("Get"), service, QStringLiteral("RTTimeUSecMax"));
    const QDBusReply<QVariant> maxPriority =
        properties.call(QStringLiteral("Get"), service, QStringLiteral("MaxRealtimePriority"));
    if (!maxUs.isValid() || !maxPriority.isValid())
        return QStringLiteral("RealtimeKit: ") + maxUs.error().message();
    const rlim_t limit = rlim_t(maxUs.value().toLongLong());
    rlimit current{};
    if (getrlimit(RLIMIT_RTTIME, &current) != 0)
        return QString::fromLocal8Bit(strerror(errno));
    if (current.rlim_max == RLIM_INFINITY || current.rlim_max > limit) {
        const rlimit bounded{limit, limit};
        if (setrlimit(RLIMIT_RTTIME, &bounded) != 0)
            return QString::fromLocal8Bit(strerror(errno));
    }
    const uint priority = uint(qMin(Priority, maxPriority.value().toInt()));
    const QDBusMessage reply = kit.call(QStringLiteral("MakeThreadRealtime"), QVariant::fromValue(qulonglong(tid)),
                                        QVariant::fromValue(priority));
    return reply.type() == QDBusMessage::ReplyMessage ? QString()
                                                      : QStringLiteral("RealtimeKit: ") + reply.errorMessage();
}

} // namespace platform
