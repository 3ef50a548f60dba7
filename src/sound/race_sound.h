// The engine sounds of the race's riders: one engine sound per rider slot, made and freed
// with the bikes (the session's rider hooks reach them through the frame glue), their gains
// from the volume settings, and the listener. The cameras set the listener each drawn frame
// with sound_listener_set; without a drawn view the listener rides on the viewed bike.
// What the race says about the riders comes in a SoundFrame: this module reads no race
// state.
#pragma once
#include <vector>

struct Bike;
struct EngineSound;

// One rider slot's voice input: its bike (null for nobody) and whether the race lets it be
// heard.
struct VoiceInput {
    const Bike *bike = nullptr;
    bool heard = false;
};

// What the engine sounds of a drawn frame or a recorded step go by: the master gain, the
// viewed slot (-1 none) and every slot's voice input, by slot.
struct SoundFrame {
    double master_gain = 0;
    int viewed = -1;
    std::vector<VoiceInput> voices;
};

// The rider in slot got its bike (bike_texture as the rider's identity names it, possibly
// empty) / is about to lose it. Nothing happens while sound is off.
void race_sound_rider_created(int slot, Bike *bike, const char *bike_texture);
void race_sound_rider_freed(int slot, Bike *bike);
// Frees every slot's engine sound.
void race_sound_free_all();
EngineSound *race_sound_of(int slot);

// The master gain of a frame: 0 when paused or editing; 1 with no menu open; with a menu
// open 0 while the viewed rider is riding, else 0.25.
double sound_master_gain(bool paused, bool editing, bool menu_open, bool viewed_riding);
// The gain of slot's engine in a frame: master x volume / 10, times comp_volume / 10 for
// every bike but the viewed one; 0 for a slot without a bike or one the race does not let
// be heard.
double race_sound_gain(const SoundFrame &frame, int slot);

// Once per drawn frame while sound plays: updates every engine with its gain, then hands
// the frame to the output. While recording, only notes whether a camera set the listener
// (the recorded steps synthesise).
void race_sound_frame(const SoundFrame &frame);
// One recorded step: updates every engine (so the 0.1 s lead never runs dry, however long
// the frame), then mixes and appends the step to the recording.
void race_sound_record_step(const SoundFrame &frame);
// Puts the listener on a bike: its frame's position, right axis and velocity (nothing for
// none, or a bike without its frame body).
void race_sound_listen_from(const Bike *bike);

// The "pipe" command: new pipe taps for slot's engine sound. False when the slot has no
// engine sound or a value is not finite.
bool engine_sound_set_pipe(int slot, double length, double spread, double gain, int first,
                           int last);
