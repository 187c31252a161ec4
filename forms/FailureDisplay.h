#pragma once

#include <QString>

#include <exception>
#include <functional>

// The application title: the caption of failure boxes and of the plain message dialog, and part
// of the About title line. Start-up sets it. Not Qt's display name, which Qt appends to every
// window title.
QString applicationTitle();
void setApplicationTitle(const QString& title);

// Shows a failure that reached the edge of our window code. Start-up hands down how (the
// application message box); until it does, failures go to the log.
using FailureDisplay = std::function<void(const std::exception&)>;
void setFailureDisplay(FailureDisplay display);
void showFailure(const std::exception& failure);
// The same once control is back in the event loop: a paint must not run a modal loop while the
// backing store is mid-flush.
void showFailureLater(const std::exception& failure);

// Runs one of our event handlers. Qt's widget libraries are built without exception support,
// so a failure must not unwind through their frames: it is shown here, at the edge of our own
// code.
template <typename Handler>
void runHandler(Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& failure) {
        showFailure(failure);
    }
}
