// The worker pool: every index of a loop runs exactly once, whatever the thread count,
// loop after loop (the workers spin between loops, then sleep), and the results written
// by the workers are there when the loop returns.
#include "platform/workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Loop {
    std::vector<int> runs;     // how often each index ran
    std::vector<long> results; // what each index computed
};

void count_and_compute(void *context, int i) {
    Loop &l = *static_cast<Loop *>(context);
    ++l.runs[std::size_t(i)];
    long v = i;
    for (int k = 0; k < 1000; ++k) v = (v * 1103515245 + 12345) % 2147483648L;
    l.results[std::size_t(i)] = v;
}

TEST(Workers, EveryIndexRunsOnceForEveryThreadCount) {
    for (int threads : {1, 2, 3, kMaxWorkerThreads + 5}) {
        workers_set_threads(threads);
        EXPECT_EQ(workers_threads(), std::min(threads, kMaxWorkerThreads));
        for (int count : {0, 1, 2, 7, 40, 1000}) {
            for (int repeat = 0; repeat < 50; ++repeat) {
                Loop l{std::vector<int>(std::size_t(count), 0),
                       std::vector<long>(std::size_t(count), -1)};
                workers_for(count, count_and_compute, &l);
                Loop expect{std::vector<int>(std::size_t(count), 1),
                            std::vector<long>(std::size_t(count), -1)};
                for (int i = 0; i < count; ++i) count_and_compute(&expect, i);
                ASSERT_EQ(l.runs, std::vector<int>(std::size_t(count), 1))
                    << threads << " threads, " << count << " indices";
                ASSERT_EQ(l.results, expect.results) << threads << " threads";
            }
            // A pause long enough for the workers to fall asleep: the next loop wakes them.
            if (count == 40) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    workers_set_threads(1);
    EXPECT_EQ(workers_threads(), 1);
}

TEST(Workers, OneThreadRunsTheIndicesInOrderOnTheCaller) {
    workers_set_threads(1);
    struct Order {
        std::vector<int> seen;
        std::thread::id caller = std::this_thread::get_id();
        bool elsewhere = false;
    } order;
    workers_for(
        5,
        [](void *context, int i) {
            Order &o = *static_cast<Order *>(context);
            o.seen.push_back(i);
            o.elsewhere |= std::this_thread::get_id() != o.caller;
        },
        &order);
    EXPECT_EQ(order.seen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(order.elsewhere);
}

} // namespace
