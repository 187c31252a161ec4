/*
 * Collects the damage readers report while a scope is alive on this thread. Each ReadWarningScope
 * points a thread-local pointer at its own ReadWarnings and gives back the previous one when
 * destroyed. Nested scopes therefore collect only into the innermost one.
 */
#include "ReadWarnings.h"

#include <algorithm>

namespace photo {

namespace {

constexpr size_t MaxMessages = 4;  // a corrupt file may give thousands, mostly the same

// thread_local keeps each worker thread's warnings apart.
thread_local ReadWarnings* currentWarnings = nullptr;

}  // namespace

void ReadWarnings::add(const std::string& message, int count)
{
    if (count <= 0)
        return;
    // Every warning counts, but only up to MaxMessages different non-empty messages are kept.
    count_ += count;
    if (!message.empty() && messages_.size() < MaxMessages &&
        std::find(messages_.begin(), messages_.end(), message) == messages_.end())
        messages_.push_back(message);
}

std::string ReadWarnings::summary() const
{
    std::string line;
    for (const std::string& m : messages_) {
        if (!line.empty())
            line += "; ";
        line += m;
    }
    // Warnings with only empty messages give just the count, e.g. "3 warnings".
    if (line.empty())
        return std::to_string(count_) + " warnings";
    // Two messages met five times in all give "a; b (5 warnings)".
    if (count_ > int(messages_.size()))
        line += " (" + std::to_string(count_) + " warnings)";
    return line;
}

ReadWarningScope::ReadWarningScope() : previous_(currentWarnings) { currentWarnings = &warnings_; }
ReadWarningScope::~ReadWarningScope() { currentWarnings = previous_; }

void reportReadWarning(const std::string& message, int count)
{
    if (currentWarnings)
        currentWarnings->add(message, count);
}

}  // namespace photo
