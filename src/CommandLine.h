#pragma once
// The command line, for launchers and keyboard shortcuts: --tempo, --beats
// and --start, besides --help and --version.

#include <QString>
#include <QStringList>

#include <optional>

struct CommandLine {
    enum Outcome { Run, Exit };

    std::optional<int> tempo; // 40 to 208
    std::optional<int> beats; // index in the beat list: 0 "1/1" to 3 "4/4"
    bool start = false;

    Outcome outcome = Run;
    // With Exit: the status, and what to print, to stdout for status 0
    // (help, version) and to stderr otherwise (a one-line complaint).
    int exitStatus = 0;
    QString message;
};

// Reads the arguments as QCoreApplication::arguments() gives them, the
// program's name first. Prints nothing and never ends the process.
CommandLine ParseCommandLine(const QStringList &arguments);
