// The world step on several threads with the results of one. The engine's own thread
// pool lets the stepper of one island use several threads, and the order in which it
// links joints and sums constraint forces then follows the timing. This threading
// implementation (dThreadingFunctionsInfo) keeps every call posted from inside a call on
// the posting thread: the engine's per-thread island loops may run on different threads,
// but each island is stepped whole on one, in the order of a single thread. Only calls
// posted from outside any call (the island loops) go to whichever thread is free. The
// threads are those of the worker pool (platform/workers.h).
#pragma once
#include <ode/ode.h>

// The implementation's functions and its instance, for dWorldSetStepThreadingImplementation.
const dThreadingFunctionsInfo *step_threads_functions();
dThreadingImplementationID step_threads_instance();

// Calls posted since start-up (for measurements).
long step_threads_posted();
