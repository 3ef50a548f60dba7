// What the player sees of the race's world, taken from the race for the renderer: who
// each rider is drawn as.
#pragma once
#include "render/bike_parts.h"

struct Bike;

// The look of a bike: its model, number and skins (pointing into the bike).
RiderLook rider_look(const Bike *bike);
