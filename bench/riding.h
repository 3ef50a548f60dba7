// A bike rolling at 30 ft/s on flat ground, for the benchmarks of one bike's step.
#pragma once
#include "sim/bike.h"
#include "sim/ground.h"
#include "sim/world.h"
#include "track/terrain.h"

// Flat ground, a world and a crf450(2013) rolling forward (-z) with its wheels turning,
// after one ground contact and world step.
inline Bike *riding_bike() {
    terrain_init_flat(terrain(), 8, 4.0f, 10.0f);
    physics_world_create();
    Bike *b = bike_create("crf450(2013)", 0, "1", "", "", "", "");
    bike_place(b, 1000, 10, 1900, 0);
    for (dBodyID body : b->body) body_set_linear_vel(body, {0, 0, -30});
    body_set_angular_vel(b->body[kBodyFrontWheel], {-26, 0, 0});
    body_set_angular_vel(b->body[kBodyRearWheel], {-28, 0, 0});
    bike_collide_ground(b);
    physics_step();
    return b;
}

// Frees what riding_bike made.
inline void riding_done(Bike *b) {
    bike_destroy(b);
    physics_world_destroy();
    terrain_clear(terrain());
}
