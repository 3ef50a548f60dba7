// One physics world step with 1, 10 and 40 bikes: their seven bodies and six joints each,
// no contacts (the bikes fall freely). Reports the time per bike. BM_BikeStep: one bike's
// own step (engine, drivetrain, suspension, rider and assists) riding on flat ground.
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/bike.h"
#include "sim/ground.h"
#include "sim/rider.h"
#include "sim/world.h"
#include "track/terrain.h"
#include "riding.h"

static void BM_PhysicsStep(benchmark::State &state) {
    const int count = int(state.range(0));
    terrain_init_flat(terrain(), 7, 2.0f, 10.0f);
    physics_world_create();
    std::vector<Bike *> bikes;
    for (int i = 0; i < count; ++i)
        bikes.push_back(bike_create("crf450(2013)", i, "1", "", "", "", ""));
    auto place_all = [&] {
        for (int i = 0; i < count; ++i) {
            bike_state_reset(bikes[i]);
            bike_translate(bikes[i], 20.0 + 6 * (i % 8), 200, 20.0 + 10 * (i / 8));
            // Some motion in every joint, as in a ride.
            dBodySetAngularVel(bikes[i]->body[kBodyRearWheel], 40, 0, 0);
            dBodySetAngularVel(bikes[i]->body[kBodyFrame], 0.5, 0.3, 0.2);
        }
    };
    place_all();
    int steps = 0;
    for (auto _ : state) {
        physics_step();
        if (++steps == 512) { // keep the fall short
            state.PauseTiming();
            place_all();
            steps = 0;
            state.ResumeTiming();
        }
    }
    // Seconds per bike and step (printed with an SI prefix, "u" = microseconds).
    state.counters["per_bike"] =
        benchmark::Counter(double(state.iterations()) * count,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (Bike *b : bikes) bike_destroy(b);
    physics_world_destroy();
    terrain_clear(terrain());
}
BENCHMARK(BM_PhysicsStep)->Arg(1)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);

static void BM_BikeStep(benchmark::State &state) {
    Bike *b = riding_bike();
    b->gear = 2;
    rider_set_clutch(b, 1);
    rider_set_throttle(b, 0.5f);
    rider_set_steer(b, -0.2f);
    bike_collide_ground(b); // wheel contact records of a bike on the ground
    for (auto _ : state) {
        bike_step(b);
        state.PauseTiming();
        physics_contacts_clear(); // joints the step made
        for (dBodyID body : b->body) {
            dBodySetForce(body, 0, 0, 0);
            dBodySetTorque(body, 0, 0, 0);
        }
        bike_collide_ground(b);
        state.ResumeTiming();
    }
    riding_done(b);
}
BENCHMARK(BM_BikeStep)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
