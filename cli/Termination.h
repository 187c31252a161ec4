#pragma once

#include <atomic>

// How the command ends on Ctrl-C (SIGINT) and SIGTERM. Call startTerminationHandling first
// thing in main, before any other thread exists: it blocks both signals in the calling
// thread, which every later thread inherits, and one thread of its own waits for them, so
// that no worker is ever interrupted halfway through a system call.
//
// SIGTERM, and Ctrl-C unless a batch asked for a gentle stop, remove the temporary file of
// every save under way and end the process by that signal at once (exit status 128 + n).
void startTerminationHandling();

// For a batch: the first Ctrl-C only sets *stop (the photos in hand are finished, the rest
// are not started); a second one, or SIGTERM, ends the process at once as above.
void stopGentlyOnInterrupt(std::atomic<bool>* stop);
