#include "platform/workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How long a worker that finished a loop keeps looking for the next before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(300);

using LoopFn = void (*)(void *, int);

struct Pool {
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable wake;
    // The loop on offer, written under the lock. A worker joins a loop only while it is
    // open; the caller closes it once every index has been claimed and then waits for
    // the workers that joined (busy) to leave it.
    LoopFn fn = nullptr;
    void *context = nullptr;
    int count = 0;
    bool open = false;
    bool quit = false;
    std::atomic<unsigned> generation{0}; // advanced by every loop on offer (and by quit)
    std::atomic<int> next{0};            // the next unclaimed index
    std::atomic<int> busy{0};            // workers inside the loop

    ~Pool() { stop(); }
    void stop() {
        {
            std::lock_guard<std::mutex> g(lock);
            quit = true;
            generation.fetch_add(1);
        }
        wake.notify_all();
        for (std::thread &t : threads) t.join();
        threads.clear();
        quit = false;
    }
};

Pool &pool() {
    static Pool p;
    return p;
}

// Claims and runs indices until none is left.
void run_share(Pool &p, LoopFn fn, void *context, int count) {
    for (;;) {
        int i = p.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) return;
        fn(context, i);
    }
}

void worker_main(Pool *p) {
    unsigned seen = p->generation.load();
    for (;;) {
        // Spin a while for the next loop, then sleep until one is offered.
        auto until = std::chrono::steady_clock::now() + kSpin;
        while (p->generation.load(std::memory_order_acquire) == seen &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        LoopFn fn;
        void *context;
        int count;
        {
            std::unique_lock<std::mutex> g(p->lock);
            p->wake.wait(g, [&] { return p->generation.load() != seen || p->quit; });
            if (p->quit) return;
            seen = p->generation.load();
            if (!p->open) continue; // closed before this worker came: nothing left
            fn = p->fn;
            context = p->context;
            count = p->count;
            p->busy.fetch_add(1);
        }
        run_share(*p, fn, context, count);
        p->busy.fetch_sub(1, std::memory_order_release);
    }
}

} // namespace

void workers_set_threads(int n) {
    Pool &p = pool();
    n = std::clamp(n, 1, kMaxWorkerThreads);
    if (int(p.threads.size()) + 1 == n) return;
    p.stop();
    for (int k = 1; k < n; ++k) p.threads.emplace_back(worker_main, &p);
}

int workers_threads() {
    return int(pool().threads.size()) + 1;
}

void workers_for(int count, void (*fn)(void *context, int index), void *context) {
    Pool &p = pool();
    if (p.threads.empty() || count < 2) {
        for (int i = 0; i < count; ++i) fn(context, i);
        return;
    }
    {
        std::lock_guard<std::mutex> g(p.lock);
        p.fn = fn;
        p.context = context;
        p.count = count;
        p.next.store(0, std::memory_order_relaxed);
        p.open = true;
        p.generation.fetch_add(1, std::memory_order_release);
    }
    p.wake.notify_all();
    run_share(p, fn, context, count);
    {
        std::lock_guard<std::mutex> g(p.lock);
        p.open = false;
    }
    // Every index is claimed; the workers that joined finish theirs.
    while (p.busy.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

int workers_cores() {
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}
