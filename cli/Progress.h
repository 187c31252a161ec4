#pragma once

#include <chrono>
#include <cstdio>
#include <string>

// The one-line bar: "[#####-----]  57/200  12.3 photos/s  0:12 left", fitted to columns.
std::string progressLine(int done, int total, double elapsedSeconds, int columns);

// "1:05", "12:00:07": minutes and seconds, hours only when needed.
std::string formatDuration(double seconds);

// Draws the bar on a terminal (redrawn in place with a carriage return) or nothing at all.
class Progress {
public:
    Progress(std::FILE* out, int total, bool enabled);
    void update(int done);
    // Clears the bar so that what follows starts on a clean line.
    void finish();
    double elapsedSeconds() const;

private:
    std::FILE* out_;
    int total_;
    bool enabled_;
    bool drawn_ = false;
    int columns_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

// Whether standard error is a terminal, and its width (80 when unknown).
bool stderrIsTerminal();
int terminalColumns(int fd);
