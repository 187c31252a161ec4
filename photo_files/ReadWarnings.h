#pragma once

#include <string>
#include <vector>

// Damage a reader worked around: a file that ends early, corrupt data. The photo still reads
// (missing parts stay grey, black or white), so nothing is thrown; a caller that wants to
// know collects what happened with a ReadWarningScope. Without one the warnings go nowhere,
// as in the window, which shows what it could read.
namespace photo {

class ReadWarnings {
public:
    // count times the same message; an empty message only counts.
    void add(const std::string& message, int count = 1);
    bool empty() const { return count_ == 0; }
    int count() const { return count_; }
    // The different messages in the order first met (a handful at most).
    const std::vector<std::string>& messages() const { return messages_; }
    // One line: the messages joined by "; ", with the count when there were more warnings
    // than messages, e.g. "Premature end of JPEG file (3 warnings)".
    std::string summary() const;

private:
    int count_ = 0;
    std::vector<std::string> messages_;
};

// While alive, warnings reported on this thread are collected here (scopes nest).
class ReadWarningScope {
public:
    ReadWarningScope();
    ~ReadWarningScope();
    ReadWarningScope(const ReadWarningScope&) = delete;
    ReadWarningScope& operator=(const ReadWarningScope&) = delete;

    const ReadWarnings& warnings() const { return warnings_; }

private:
    ReadWarnings warnings_;
    ReadWarnings* previous_;
};

// Adds to the scope in force on this thread; does nothing without one. count is how many
// times the reader met it.
void reportReadWarning(const std::string& message, int count = 1);

}  // namespace photo
