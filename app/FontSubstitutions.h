#pragma once

// The forms name Windows faces (宋体, SimSun, MS Sans Serif). Maps each to the installed face
// that looks like it, so that the windows look the same wherever the program runs, without
// anything written into the system's font configuration. A real face of that name, where one
// is installed, still comes first. Call once, after the application object exists.
void installFontSubstitutions();
