#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

struct BatchItemResult {
    enum class State { NotRun, Done, Failed };
    State state = State::NotRun;
    std::string message;  // Failed: the message, without the full stop
};

// Runs work(i) for i in [0, count) on `threads` workers. Each worker takes the next index
// only when it is free, so no more than `threads` photos are ever held at once, however
// many there are. A failure of one item (any exception) is recorded and the rest go on.
// Once *stop is set, workers finish the item in hand and take no more.
// tick(done) is called on the calling thread now and then and once at the end.
std::vector<BatchItemResult> runBatch(int count, int threads, const std::function<void(int index)>& work,
                                      const std::function<void(int done)>& tick,
                                      const std::atomic<bool>* stop = nullptr);

// The default number of workers: the number of cores.
int defaultJobCount();
