// The world step's threading: calls posted from inside a call stay on the posting thread
// and dependencies hold; and worlds of many islands step to the very same bits on one
// thread and on several.
#include "sim/step_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/workers.h"

namespace {

// The pattern of the engine's island loops: a group call waits for N loop calls posted
// from outside; each loop call adds sub-calls to itself from inside, each of which posts
// one more.
struct Record {
    std::mutex lock;
    std::vector<std::thread::id> loop_thread; // by loop index
    int sub_calls = 0, sub_elsewhere = 0, group_runs = 0, group_early = 0, loops_done = 0;
};
struct SubCall {
    Record *record;
    std::thread::id parent;
};

const dThreadingFunctionsInfo &fns() {
    return *step_threads_functions();
}

int sub_call(void *context, dcallindex_t, dCallReleaseeID) {
    SubCall *s = static_cast<SubCall *>(context);
    std::lock_guard<std::mutex> g(s->record->lock);
    ++s->record->sub_calls;
    s->record->sub_elsewhere += std::this_thread::get_id() != s->parent;
    return 1;
}

// The loops' sub-call records, one per loop.
std::vector<SubCall> *g_subs;

// A sub-call that posts a further sub-call depending on its own completion.
int sub_call_posting(void *context, dcallindex_t index, dCallReleaseeID self) {
    sub_call(context, index, self);
    fns().alter_call_dependencies_count(step_threads_instance(), self, 1);
    fns().post_call(step_threads_instance(), nullptr, nullptr, 0, self, nullptr, sub_call, context,
                    0, "sub-sub");
    return 1;
}

int loop_call(void *context, dcallindex_t index, dCallReleaseeID self) {
    Record &r = *static_cast<Record *>(context);
    std::thread::id me = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> g(r.lock);
        r.loop_thread[index] = me;
    }
    SubCall *s = &(*g_subs)[index];
    s->record = &r;
    s->parent = me;
    for (int k = 0; k < 5; ++k) {
        fns().alter_call_dependencies_count(step_threads_instance(), self, 1);
        fns().post_call(step_threads_instance(), nullptr, nullptr, 0, self, nullptr,
                        k % 2 ? sub_call_posting : sub_call, s, dcallindex_t(k), "sub");
    }
    // Spread the loops: a loop that finishes at once would leave the others to this thread.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard<std::mutex> g(r.lock);
    ++r.loops_done;
    return 1;
}

int group_call(void *context, dcallindex_t, dCallReleaseeID) {
    Record &r = *static_cast<Record *>(context);
    std::lock_guard<std::mutex> g(r.lock);
    ++r.group_runs;
    r.group_early +=
        r.loops_done != int(r.loop_thread.size()) || r.sub_calls != int(r.loop_thread.size()) * 7;
    return 1;
}

TEST(StepThreads, InnerCallsStayOnThePostingThreadAndDependenciesHold) {
    for (int threads : {1, 2, 4}) {
        workers_set_threads(threads);
        for (int repeat = 0; repeat < 20; ++repeat) {
            const int loops = 6;
            Record r;
            r.loop_thread.resize(loops);
            std::vector<SubCall> subs(loops);
            g_subs = &subs;
            dThreadingImplementationID impl = step_threads_instance();
            dCallWaitID wait = fns().alloc_call_wait(impl);
            fns().reset_call_wait(impl, wait);
            int fault = -1;
            dCallReleaseeID group = nullptr;
            fns().post_call(impl, &fault, &group, loops, nullptr, wait, group_call, &r, 0, "group");
            for (int k = 0; k < loops; ++k)
                fns().post_call(impl, nullptr, nullptr, 0, group, nullptr, loop_call, &r,
                                dcallindex_t(k), "loop");
            int status = 0;
            fns().wait_call(impl, &status, wait, nullptr, "wait");
            fns().free_call_wait(impl, wait);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(fault, 0);
            EXPECT_EQ(r.group_runs, 1);
            EXPECT_EQ(r.group_early, 0) << threads << " threads";
            EXPECT_EQ(r.sub_calls, loops * 7);
            EXPECT_EQ(r.sub_elsewhere, 0) << threads << " threads";
        }
    }
    workers_set_threads(1);
}

// A world of independent islands: chains of three boxes on hinges, each chain resting on
// the ground through contacts made every step, with pushes that differ from chain to
// chain. Returns the bits of every body's state after the steps.
std::vector<unsigned char> step_chains(bool threaded, int chains, int steps) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, -32, 0);
    if (threaded)
        dWorldSetStepThreadingImplementation(w, step_threads_functions(), step_threads_instance());
    dJointGroupID contacts = dJointGroupCreate(0);
    std::vector<dBodyID> bodies;
    for (int c = 0; c < chains; ++c) {
        dBodyID prev = nullptr;
        for (int k = 0; k < 3; ++k) {
            dBodyID b = dBodyCreate(w);
            dMass m;
            dMassSetBoxTotal(&m, 1 + 0.1 * k, 1, 0.5, 0.5);
            dBodySetMass(b, &m);
            dBodySetPosition(b, 3.0 * c + k, 0.4 + 0.01 * c, 0);
            if (prev) {
                dJointID j = dJointCreateHinge(w, nullptr);
                dJointAttach(j, prev, b);
                dJointSetHingeAnchor(j, 3.0 * c + k - 0.5, 0.4, 0);
                dJointSetHingeAxis(j, 0, 0, 1);
            }
            bodies.push_back(b);
            prev = b;
        }
    }
    for (int s = 0; s < steps; ++s) {
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            const dReal *p = dBodyGetPosition(bodies[i]);
            dBodyAddForce(bodies[i], 5.0 * std::sin(0.01 * double(s * (int(i) + 1))), 0,
                          1.5 * double(i % 5));
            if (p[1] < 0.5) {
                dContact ct{};
                ct.surface.mode = dContactSoftERP | dContactSoftCFM | dContactApprox1;
                ct.surface.mu = 0.8;
                ct.surface.soft_erp = 0.3;
                ct.surface.soft_cfm = 1e-4;
                ct.geom.pos[0] = p[0];
                ct.geom.pos[1] = 0;
                ct.geom.pos[2] = p[2];
                ct.geom.normal[1] = 1;
                ct.geom.depth = 0.5 - p[1];
                dJointAttach(dJointCreateContact(w, contacts, &ct), bodies[i], nullptr);
            }
        }
        dWorldStep(w, 1.0 / 128);
        dJointGroupEmpty(contacts);
    }
    std::vector<unsigned char> bits;
    auto add = [&bits](const dReal *v, int n) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(v);
        bits.insert(bits.end(), b, b + n * sizeof(dReal));
    };
    for (dBodyID b : bodies) {
        add(dBodyGetPosition(b), 3);
        add(dBodyGetQuaternion(b), 4);
        add(dBodyGetLinearVel(b), 3);
        add(dBodyGetAngularVel(b), 3);
    }
    dJointGroupDestroy(contacts);
    dWorldDestroy(w);
    return bits;
}

TEST(StepThreads, IslandsStepToTheSameBitsOnAnyThreadCount) {
    dInitODE2(0);
    workers_set_threads(1);
    const std::vector<unsigned char> alone = step_chains(false, 24, 200);
    for (int threads : {1, 2, 3}) {
        workers_set_threads(threads);
        long posted = step_threads_posted();
        EXPECT_TRUE(step_chains(true, 24, 200) == alone) << threads << " threads";
        EXPECT_GT(step_threads_posted(), posted); // the world did step through the threading
    }
    workers_set_threads(1);
    dCloseODE();
}

} // namespace
