#pragma once

#include <QMargins>

class QWidget;

// The frame the X11 window manager will put around a top-level window that is not mapped yet,
// asked from the window manager itself (_NET_REQUEST_FRAME_EXTENTS): a resizable dialog may
// get another frame than the main window (a resize handle along its bottom, for one), so the
// frame of a window already shown is no guide. Null where there is no X11 window manager that
// answers within a moment.
QMargins frameExtentsBeforeMapping(QWidget* window);
