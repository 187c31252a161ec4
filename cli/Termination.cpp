/*
 * Handles SIGINT and SIGTERM on one waiting thread instead of in a signal handler, and decides
 * there between a gentle stop and ending the process.
 */
#include "Termination.h"

#include "FileIO.h"

#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<std::atomic<bool>*> gentleStop{nullptr};

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

[[noreturn]] void endBy(int signal)
{
    photo::abandonTemporaryFiles();
    // Ending by the signal itself tells a calling shell or script that the command was stopped.
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // Reached only if raising the signal with its default action did not end the process.
    _exit(128 + signal);
}

}  // namespace

void startTerminationHandling()
{
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0)
                continue;
            std::atomic<bool>* stop = gentleStop.load();
            // A SIGINT only sets the flag while it is still false; once it is set, the next SIGINT
            // ends the process.
            if (signal == SIGINT && stop && !stop->exchange(true))
                continue;
            endBy(signal);
        }
    }).detach();
}

void stopGentlyOnInterrupt(std::atomic<bool>* stop) { gentleStop.store(stop); }
