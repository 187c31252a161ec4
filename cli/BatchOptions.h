#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Parsing is a plain function so that every odd argument
// list can be tried without starting a process.
struct CliOptions {
    enum class Mode { Help, Single, Batch };
    Mode mode = Mode::Help;
    QStringList inputs;      // Single: exactly one; Batch: one or more files or folders
    QString output;          // Single: the output file; Batch: the output folder
    int jobs = 0;            // 0: one per core
    bool recursive = false;
    bool quiet = false;
    bool exact = false;
    bool autoOrient = true;  // --no-auto-orient: the pixels as stored
};

struct CliParse {
    CliOptions options;
    QString error;  // non-empty: bad usage (exit code 2)
    bool ok() const { return error.isEmpty(); }
};

CliParse parseCommandLine(const QStringList& arguments);  // without the program name
