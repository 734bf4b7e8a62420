#pragma once
// What tests share about the process around them: what the program logs,
// and environment variables put back as they were.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <mutex>

// Collects what the program logs, from any thread, while it lives.
class LogCatcher {
public:
    LogCatcher()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.clear();
        }
        previous_ = qInstallMessageHandler(&LogCatcher::Catch);
    }
    ~LogCatcher() { qInstallMessageHandler(previous_); }
    LogCatcher(const LogCatcher &) = delete;
    LogCatcher &operator=(const LogCatcher &) = delete;
    static int Count(const QString &part)
    {
        std::lock_guard<std::mutex> guard(lock_);
        return int(std::count_if(lines_.begin(), lines_.end(), [&](const QString &l) { return l.contains(part); }));
    }
    static QString All()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_.join('\n');
    }

private:
    static void Catch(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.append(text);
    }
    static inline std::mutex lock_;
    static inline QStringList lines_;
    QtMessageHandler previous_;
};

// Puts an environment variable back as it was.
class SavedEnv {
public:
    explicit SavedEnv(const char *name) : name_(name), value_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {}
    ~SavedEnv() { had_ ? qputenv(name_, value_) : qunsetenv(name_); }
    SavedEnv(const SavedEnv &) = delete;
    SavedEnv &operator=(const SavedEnv &) = delete;

private:
    const char *name_;
    QByteArray value_;
    bool had_;
};
