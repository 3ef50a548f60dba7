// A small pool of worker threads that run the iterations of a loop together with the
// calling thread. Iterations may run on any thread and in any order: the caller keeps
// them independent of each other (each writes only its own results). Only one thread (the
// main thread) drives the pool.
//
// A worker that finished a loop spins for a short while before it sleeps, so that the
// loops of consecutive simulation steps find it awake: waking a sleeping thread costs
// tens of microseconds, as much as a small loop's whole gain.
#pragma once

constexpr int kMaxWorkerThreads = 8;  // the caller included
constexpr int kDefaultThreadsMax = 2; // the default thread count: the cores, at most this

// The number of threads a loop runs on, the caller included: n clamped to
// 1 .. kMaxWorkerThreads. Starts or ends workers to match; 1 ends them all and runs every
// loop on the caller alone.
void workers_set_threads(int n);
// The current thread count (1 when no worker runs).
int workers_threads();
// Runs fn(context, i) for every i in 0 .. count - 1 and returns once all have returned.
// With one thread, or count below 2, the calls run on the caller in index order.
void workers_for(int count, void (*fn)(void *context, int index), void *context);
// The processor count the system reports (at least 1).
int workers_cores();
