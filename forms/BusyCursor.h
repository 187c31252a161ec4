#pragma once

#include <QGuiApplication>

// The wait cursor for as long as a handler works on a photo: reading or decoding a large one
// takes a moment, and the window cannot answer meanwhile.
class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
