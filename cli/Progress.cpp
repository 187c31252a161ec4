/*
 * Draws a one-line progress bar on a terminal stream and formats its parts. Progress keeps the
 * start time and the time of the last drawing, builds each line with progressLine, and rewrites it
 * in place. finish clears the line so that later output starts on an empty one.
 */
#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <sys/ioctl.h>
#include <unistd.h>

std::string formatDuration(double seconds)
{
    // Negative times count as zero and seconds are rounded: 3725 gives "1:02:05" and 65 gives
    // "1:05".
    const long long s = std::llround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

std::string progressLine(int done, int total, double elapsedSeconds, int columns)
{
    char counts[96];
    const double rate = elapsedSeconds > 0 ? done / elapsedSeconds : 0.0;
    // With nothing done or no time elapsed yet, the time left shows as "-:--".
    const std::string left = done > 0 && rate > 0 ? formatDuration((total - done) / rate) : std::string("-:--");
    std::snprintf(counts, sizeof counts, " %d/%d  %.1f photos/s  %s left", done, total, rate, left.c_str());
    std::string line(counts);
    // The bar takes what the counts leave, within reason; one column stays free so that the
    // terminal never wraps onto a second line.
    const int barWidth = std::min(40, columns - 1 - int(line.size()) - 2);
    if (barWidth >= 5) {
        const int filled = total > 0 ? int(int64_t(barWidth) * done / total) : barWidth;
        std::string bar(size_t(barWidth) + 2, '-');
        bar.front() = '[';
        bar.back() = ']';
        std::fill_n(bar.begin() + 1, filled, '#');
        line.insert(0, bar);
    } else if (int(line.size()) > columns - 1) {
        line.resize(size_t(std::max(columns - 1, 0)));
    }
    return line;
}

Progress::Progress(std::FILE* out, int total, bool enabled)
    : out_(out), total_(total), enabled_(enabled), columns_(enabled ? terminalColumns(fileno(out)) : 80),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_)
{
}

double Progress::elapsedSeconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::update(int done)
{
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws come at most every 100 ms, except the first and any with done at or past the total,
    // which are always drawn.
    if (drawn_ && done < total_ && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    const std::string line = progressLine(done, total_, elapsedSeconds(), columns_);
    // "\033[K" clears what a longer earlier line left behind.
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void Progress::finish()
{
    if (!drawn_)
        return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int terminalColumns(int fd)
{
    struct winsize ws {};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}
