#include "sim/step_threads.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/workers.h"

namespace {

struct CallWait {
    bool signalled = false;
};

// One posted call. deps counts what it still waits for: before it starts, the
// dependencies it was posted with (and those added or removed since); once started, 1 for
// the running function plus any added from inside it. It completes when deps reaches 0
// after it started.
struct Job {
    dThreadedCallFunction *fn = nullptr;
    void *context = nullptr;
    dcallindex_t index = 0;
    int *fault_out = nullptr;
    int fault = 0;
    Job *dependent = nullptr;
    CallWait *wait = nullptr;
    std::size_t deps = 0;
    bool started = false;
    int owner = -1; // the thread session that runs it, -1 for any
    Job *next_free = nullptr;
};

struct MutexGroup {
    std::unique_ptr<std::mutex[]> mutexes;
};

// Everything under one lock: the calls are few (hundreds per world step) and short
// compared with the work they stand for.
struct Threading {
    std::mutex lock;
    std::vector<Job *> shared;                   // ready calls any thread may run, last first
    std::vector<Job *> local[kMaxWorkerThreads]; // ready calls of each session, last first
    std::vector<std::unique_ptr<Job>> jobs;      // every job record ever made
    Job *free_jobs = nullptr;
    long posted = 0;
};

Threading &threading() {
    static Threading t;
    return t;
}

// The session (index into Threading::local) this thread drains while it runs calls of
// a wait; -1 outside.
thread_local int t_session = -1;

Job *job_alloc(Threading &t) {
    Job *j = t.free_jobs;
    if (j) {
        t.free_jobs = j->next_free;
        *j = Job{};
        return j;
    }
    t.jobs.push_back(std::make_unique<Job>());
    return t.jobs.back().get();
}

void job_free(Threading &t, Job *j) {
    j->next_free = t.free_jobs;
    t.free_jobs = j;
}

void make_ready(Threading &t, Job *j) {
    (j->owner >= 0 ? t.local[j->owner] : t.shared).push_back(j);
}

// One dependency of j is gone (under the lock): j becomes ready, or completes and
// releases its dependent in turn.
void release(Threading &t, Job *j) {
    while (j) {
        if (--j->deps != 0) return;
        if (!j->started) {
            make_ready(t, j);
            return;
        }
        if (j->fault_out) *j->fault_out = j->fault;
        if (j->wait) j->wait->signalled = true;
        Job *dependent = j->dependent;
        if (dependent && j->fault) dependent->fault = 1;
        job_free(t, j);
        j = dependent;
    }
}

// Takes the next ready call of the session (its own first, then any thread's), or null.
Job *take(Threading &t, int session) {
    std::vector<Job *> *queue = !t.local[session].empty() ? &t.local[session]
                                : !t.shared.empty()       ? &t.shared
                                                          : nullptr;
    if (!queue) return nullptr;
    Job *j = queue->back();
    queue->pop_back();
    j->started = true;
    j->deps = 1;
    return j;
}

struct Drain {
    CallWait *wait;
};

// One thread's session of a wait: runs ready calls until the waited call is done.
void drain(void *context, int session) {
    Threading &t = threading();
    CallWait *wait = static_cast<Drain *>(context)->wait;
    int outer = t_session;
    t_session = session;
    for (;;) {
        Job *j;
        {
            std::lock_guard<std::mutex> g(t.lock);
            j = take(t, session);
            if (!j && wait->signalled && t.local[session].empty()) break;
        }
        if (!j) {
            std::this_thread::yield();
            continue;
        }
        int ok = j->fn(j->context, j->index, reinterpret_cast<dCallReleaseeID>(j));
        std::lock_guard<std::mutex> g(t.lock);
        if (!ok) j->fault = 1;
        release(t, j);
    }
    t_session = outer;
}

// ---- dThreadingFunctionsInfo ----

dMutexGroupID alloc_mutex_group(dThreadingImplementationID, dmutexindex_t count,
                                const char *const *) {
    MutexGroup *m = new MutexGroup;
    m->mutexes = std::make_unique<std::mutex[]>(count > 0 ? count : 1);
    return reinterpret_cast<dMutexGroupID>(m);
}
void free_mutex_group(dThreadingImplementationID, dMutexGroupID group) {
    delete reinterpret_cast<MutexGroup *>(group);
}
void lock_group_mutex(dThreadingImplementationID, dMutexGroupID group, dmutexindex_t i) {
    reinterpret_cast<MutexGroup *>(group)->mutexes[i].lock();
}
void unlock_group_mutex(dThreadingImplementationID, dMutexGroupID group, dmutexindex_t i) {
    reinterpret_cast<MutexGroup *>(group)->mutexes[i].unlock();
}

dCallWaitID alloc_call_wait(dThreadingImplementationID) {
    return reinterpret_cast<dCallWaitID>(new CallWait);
}
void reset_call_wait(dThreadingImplementationID, dCallWaitID w) {
    std::lock_guard<std::mutex> g(threading().lock);
    reinterpret_cast<CallWait *>(w)->signalled = false;
}
void free_call_wait(dThreadingImplementationID, dCallWaitID w) {
    delete reinterpret_cast<CallWait *>(w);
}

void post_call(dThreadingImplementationID, int *out_summary_fault,
               dCallReleaseeID *out_post_releasee, ddependencycount_t dependencies_count,
               dCallReleaseeID dependent_releasee, dCallWaitID call_wait,
               dThreadedCallFunction *call_func, void *call_context, dcallindex_t instance_index,
               const char *) {
    Threading &t = threading();
    std::lock_guard<std::mutex> g(t.lock);
    Job *j = job_alloc(t);
    j->fn = call_func;
    j->context = call_context;
    j->index = instance_index;
    j->fault_out = out_summary_fault;
    j->dependent = reinterpret_cast<Job *>(dependent_releasee);
    j->wait = reinterpret_cast<CallWait *>(call_wait);
    j->deps = dependencies_count;
    // Posted from inside a call: it stays on this thread.
    j->owner = t_session;
    ++t.posted;
    if (out_post_releasee) *out_post_releasee = reinterpret_cast<dCallReleaseeID>(j);
    if (dependencies_count == 0) make_ready(t, j);
}

void alter_call_dependencies_count(dThreadingImplementationID, dCallReleaseeID target,
                                   ddependencychange_t change) {
    Threading &t = threading();
    std::lock_guard<std::mutex> g(t.lock);
    Job *j = reinterpret_cast<Job *>(target);
    if (change > 0) {
        j->deps += std::size_t(change);
        return;
    }
    // A removal: all but the last one just count down; the last one is a release.
    for (ddependencychange_t k = change; k < 0; ++k) {
        if (j->deps > 1) {
            --j->deps;
            continue;
        }
        release(t, j);
        break;
    }
}

void wait_call(dThreadingImplementationID, int *out_wait_status, dCallWaitID call_wait,
               const dThreadedWaitTime *timeout, const char *) {
    CallWait *w = reinterpret_cast<CallWait *>(call_wait);
    bool poll = timeout && timeout->wait_sec == 0 && timeout->wait_nsec == 0;
    if (!poll) {
        Drain d{w};
        workers_for(workers_threads(), drain, &d);
    }
    if (out_wait_status) {
        std::lock_guard<std::mutex> g(threading().lock);
        *out_wait_status = w->signalled ? 1 : 0;
    }
}

unsigned retrieve_thread_count(dThreadingImplementationID) {
    return unsigned(workers_threads());
}

int preallocate_resources_for_calls(dThreadingImplementationID, ddependencycount_t) {
    return 1;
}

const dThreadingFunctionsInfo kFunctions = {
    sizeof(dThreadingFunctionsInfo),
    alloc_mutex_group,
    free_mutex_group,
    lock_group_mutex,
    unlock_group_mutex,
    alloc_call_wait,
    reset_call_wait,
    free_call_wait,
    post_call,
    alter_call_dependencies_count,
    wait_call,
    retrieve_thread_count,
    preallocate_resources_for_calls,
};

} // namespace

const dThreadingFunctionsInfo *step_threads_functions() {
    return &kFunctions;
}

dThreadingImplementationID step_threads_instance() {
    // The implementation keeps its state in this module; the engine only hands the
    // instance back to the functions above.
    return reinterpret_cast<dThreadingImplementationID>(&threading());
}

long step_threads_posted() {
    std::lock_guard<std::mutex> g(threading().lock);
    return threading().posted;
}
