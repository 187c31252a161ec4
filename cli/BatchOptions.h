#pragma once

#include "IdRules.h"

#include <string>
#include <vector>

// What the command line asks for. Parsing is a plain function so that every odd argument
// list can be tried without starting a process.
struct CliOptions {
    enum class Mode { Help, Single, Batch };
    Mode mode = Mode::Help;
    // File names are kept as the bytes the system gave, so that any name works (see FileIO.h).
    std::vector<std::string> inputs;  // Single: exactly one; Batch: one or more files or folders
    std::string output;               // Single: the output file; Batch: the output folder
    int jobs = 0;                     // 0: one per core
    bool recursive = false;
    bool quiet = false;
    bool exact = false;
    bool autoOrient = true;       // --no-auto-orient: the pixels as stored
    bool strict = false;          // a damaged photo (read with warnings) fails
    bool colorManagement = true;  // false: --no-color-management
    IdRules rules;                // --size, --fit, --max-kb
};

struct CliParse {
    CliOptions options;
    std::string error;  // UTF-8; non-empty: bad usage (exit code 2)
    bool ok() const { return error.empty(); }
};

CliParse parseCommandLine(const std::vector<std::string>& arguments);  // without the program name
