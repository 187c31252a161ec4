#include "BatchRunner.h"

#include "Exceptions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

int defaultJobCount()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::optional<std::string>> runBatch(int count, int threads,
                                                 const std::function<void(int index)>& work,
                                                 const std::function<void(int done)>& tick)
{
    std::vector<std::optional<std::string>> failures(size_t(std::max(count, 0)));
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;

    auto worker = [&] {
        for (int i; (i = next.fetch_add(1)) < count;) {
            std::optional<std::string> failure;
            try {
                work(i);
            } catch (const Exception& e) {
                failure = e.message();
            } catch (const std::bad_alloc&) {
                failure = msg::OutOfResources;
            } catch (const std::exception& e) {
                failure = e.what();
            }
            std::lock_guard lock(mutex);
            failures[size_t(i)] = std::move(failure);
            ++done;
            changed.notify_one();
        }
    };

    const int n = std::clamp(threads, 1, std::max(count, 1));
    std::vector<std::jthread> pool;
    pool.reserve(size_t(n));
    for (int t = 0; t < n; ++t)
        pool.emplace_back(worker);

    // Woken by each finished photo, and every 200 ms so that the rate and the time left
    // move on while one large photo takes long; Progress decides how often to redraw.
    std::unique_lock lock(mutex);
    while (done < count) {
        changed.wait_for(lock, std::chrono::milliseconds(200));
        const int now = done;
        lock.unlock();
        tick(now);
        lock.lock();
    }
    lock.unlock();
    pool.clear();
    tick(count);
    return failures;
}
