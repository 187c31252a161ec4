/*
 * Runs a batch of indexed jobs on a pool of threads that take indices from a shared atomic
 * counter, storing each item's outcome in a result vector under one mutex. The calling thread
 * waits on a condition variable and calls tick with the finished count after each wake, until
 * every worker has left its loop. It then joins the pool and ticks once more.
 */
#include "BatchRunner.h"

#include "Exceptions.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

int defaultJobCount() { return std::max(1u, std::thread::hardware_concurrency()); }

std::vector<BatchItemResult> runBatch(int count, int threads, const std::function<void(int index)>& work,
                                      const std::function<void(int done)>& tick, const std::atomic<bool>* stop)
{
    std::vector<BatchItemResult> results(size_t(std::max(count, 0)));
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    // n is at least 1 and at most count, so 8 threads for 2 photos start only 2 workers. A count
    // of 0 still starts one worker, which finds no index and exits.
    const int n = std::clamp(threads, 1, std::max(count, 1));
    int running = n;

    auto worker = [&] {
        // fetch_add hands each index to one worker only, and the first index at or past count ends
        // that worker's loop.
        for (int i; !(stop && stop->load()) && (i = next.fetch_add(1)) < count;) {
            // The result starts as Failed, so each of the three catches leaves it Failed with its
            // message.
            BatchItemResult result{BatchItemResult::State::Failed, {}};
            try {
                work(i);
                result.state = BatchItemResult::State::Done;
            } catch (const photo::Exception& e) {
                result.message = e.message();
            } catch (const std::bad_alloc&) {
                result.message = photo::msg::OutOfResources;
            } catch (const std::exception& e) {
                result.message = e.what();
            }
            std::lock_guard lock(mutex);
            results[size_t(i)] = std::move(result);
            ++done;
            changed.notify_one();
        }
        std::lock_guard lock(mutex);
        // This is decremented under the lock, so the waiting loop sees running reach 0 only after
        // this worker's last result is stored.
        --running;
        changed.notify_one();
    };

    std::vector<std::jthread> pool;
    pool.reserve(size_t(n));
    for (int t = 0; t < n; ++t)
        pool.emplace_back(worker);

    // Woken by each finished photo, and every 200 ms so that the rate and the time left
    // move on while one large photo takes long; Progress decides how often to redraw.
    std::unique_lock lock(mutex);
    while (running > 0) {
        changed.wait_for(lock, std::chrono::milliseconds(200));
        // done is copied under the lock and tick runs with the lock released, so workers can store
        // results while tick draws.
        const int now = done;
        lock.unlock();
        tick(now);
        lock.lock();
    }
    lock.unlock();
    // Clearing the pool joins every jthread before the final tick, so the last count covers all
    // stored results.
    pool.clear();
    tick(done);
    return results;
}
