#pragma once
// The command line, for launchers and keyboard shortcuts: --tempo, --beats
// and --start, besides --help and --version.

#include <QString>
#include <QStringList>

#include <optional>

struct CommandLine {
    enum Outcome { Run, Exit };

    std::optional<int> tempo; // 40 to 208
    std::optional<int> beats; // index in the beat list: 0 "1/1" to 8 "12/8"
    bool start = false;

    Outcome outcome = Run;
    // With Exit: the status, and what to print, to stdout for status 0
    // (help, version) and to stderr otherwise (a one-line complaint).
    int exitStatus = 0;
    QString message;
};

// Reads the arguments as the process got them, the program's name first.
// The options Qt's GUI application takes for itself (-platform, -style, ...)
// are passed over, as that application will take them. Prints nothing and
// never ends the process. The help's usage line names the running
// application's first argument.
CommandLine ParseCommandLine(const QStringList &arguments);

// ParseCommandLine on the process's arguments, before any application object
// exists, so that help, version and refusals need no display. The
// application's name and version must be set first. A QCoreApplication is
// made for the parse and gone on return: the GUI application may follow.
CommandLine ReadCommandLine(int argc, char *argv[]);
