#include "SingleInstance.h"

// Placeholder until the X11 search lands.
bool activateRunningInstance(const QString&)
{
    return false;
}
