#pragma once

#include <QString>

// Looks on the X11 display for a top-level window titled exactly `title` (of any program).
// When there is one, maps, raises and activates it and returns true: the caller then ends
// without a window of its own. Always false where there is no X11 display (Wayland).
bool activateRunningInstance(const QString& title);
