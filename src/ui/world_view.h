// What the player sees and hears of the race's world, taken from the race for the renderer
// and the engine sounds: which riders the race shows, how solid each is drawn, who each
// rider is drawn as and how it stands, and the frame record of one view of the world.
#pragma once
#include "render/render.h"
#include "sound/race_sound.h"

struct Bike;

// How solid the rider in slot is drawn for a camera at `camera`, by the race's rule
// (rider_shown): 0 when the race does not show it, the ghost fade for a ghost, else 1.
double rider_fade(int slot, Vec3 camera);
// Whether the engine of the rider in slot is heard, by the race's rule (rider_shown).
bool rider_heard(int slot);

// The look of a bike: its model, number and skins (pointing into the bike).
RiderLook rider_look(const Bike *bike);

// Fills view with the world as a camera of a width x height frame sees it: the riders the
// race shows (look, pose and fade), the track's scenery, the race for the flaggers, the
// live roost particles and, at --super-debug, the robots' lines. viewed_slot is the rider
// whose own eyes these are, or -1. The view points into the race's records: draw it before
// the race steps again.
void world_view_fill(FrameView &view, const CameraView &camera, int viewed_slot, int width,
                     int height);

// Fills frame with what the engine sounds go by: every slot's bike and whether it is heard,
// the viewed slot and the master gain.
void world_sound_fill(SoundFrame &frame, double master_gain);
