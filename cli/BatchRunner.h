#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Runs work(i) for i in [0, count) on `threads` workers. Each worker takes the next index
// only when it is free, so no more than `threads` photos are ever held at once, however
// many there are. A failure of one item (any exception) is recorded and the rest go on.
// tick(done) is called on the calling thread now and then and once at the end.
// Returns, for each item, its failure message (without the full stop) or nothing.
std::vector<std::optional<std::string>> runBatch(int count, int threads,
                                                 const std::function<void(int index)>& work,
                                                 const std::function<void(int done)>& tick);

// The default number of workers: the number of cores.
int defaultJobCount();
