// Engine sound synthesis. Each bike's engine owns a looping voice whose 32768 samples
// are kept filled, 0.1 s ahead of playback, with sound synthesised at 44100 Hz: at every
// firing pulse four recorded segments, chosen from a table by engine speed and load and
// blended bilinearly, start playing at a speed matched to the pulse rate; an exhaust-pipe
// echo of up to 16 delayed taps is added; per-pulse bias and scale lists make the engine
// uneven. Each frame the voice's rate carries the Doppler shift, and its volume and pan
// follow the distance and direction from the listener.
//
// The sound of a bike comes from an engine-sound description (".braap") and the sound
// table it names; built-in descriptions cover bikes without files. Tables and sample
// files are loaded once per run and shared by name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/vec3.h"

struct Bike;
struct Stream;
struct Voice;

constexpr int kEngineRing = 32768;      // synthesised samples per engine
constexpr int kEngineRate = 44100;      // synthesis rate
constexpr int kEngineLead = 4410;       // samples kept ahead of playback (0.1 s)
constexpr int kEngineMaxNeed = 8820;    // samples synthesised per update at most
constexpr int kPipeTaps = 16;
constexpr int kSoundListMax = 100;      // bias and scale entries
constexpr double kSpeedOfSound = 1140.63; // ft/s
constexpr int kSoundTableMaxSide = 256; // rows and columns of a table

// One cell of a table: its samples (shared with every cell naming the same file), split
// into segments of equal length.
struct SoundCell {
    const std::vector<float> *data = nullptr; // -1..1
    int length = 0;                           // samples
    int segments = 1;                         // 1..length
    std::vector<int> remap;                   // segment indices 0..segments-1
};

struct EngineSoundTable {
    std::string name;
    int rows = 0, columns = 0;
    std::vector<double> row_keys;    // rpm
    std::vector<double> column_keys; // load 0..1
    std::vector<SoundCell> cells;    // rows x columns, row by row
    const SoundCell &cell(int row, int column) const {
        return cells[std::size_t(row) * std::size_t(columns) + std::size_t(column)];
    }
};

struct EngineSoundDesc {
    const EngineSoundTable *table = nullptr;
    double pulses_per_rev = 0.5;
    double low_torque = -2.5, high_torque = 2.5; // lb*ft for load 0 and load 1
    double min_rpm = 1000;
    int tap_delay[kPipeTaps] = {};  // samples, 1..32767
    double tap_gain[kPipeTaps] = {};
    std::vector<double> bias{0}, scale{1};
};

struct GrainPlayer {
    const SoundCell *cell = nullptr;
    double gain = 0;
    std::int64_t position = 0; // samples << 10
    std::int64_t step = 0;     // the same
};

struct EngineSound {
    Voice *voice = nullptr;
    EngineSoundDesc desc;
    double ring[kEngineRing] = {};
    int write = kEngineLead;
    std::uint32_t pulse_accumulator = 0; // 24-bit fixed point
    std::uint64_t pulse_counter = 0;
    double pulse_rate = 10; // Hz
    double previous_rpm = 1000;
    GrainPlayer grains[4];
};

// ---- Descriptions and tables ----

// The built-in description of an engine class: "...f" four-stroke, "50" fifty, others
// two-stroke; none (null or empty) four-stroke. Builds the built-in tables on first use.
const EngineSoundDesc &engine_sound_builtin(const char *class_name);
// The class default description file: "@default<class>.braap" for the five classes,
// empty for others.
std::string engine_sound_class_file(const char *class_name);
// The description files tried for a texture name, in order: the file name's extension
// replaced by ".braap", then the file name cut at its last "-" with ".braap", then the
// class default. Names that cannot be made are left out.
std::vector<std::string> engine_sound_candidates(const char *texture_name, const char *class_name);
// Reads a description file into desc (the pipe first reset to no echo). Errors in the
// sound table are shown as messages and leave desc's table as it was.
void engine_sound_desc_read(const char *name, EngineSoundDesc &desc);
// The same from an open stream (name for the messages).
void engine_sound_desc_parse(Stream *s, const char *name, EngineSoundDesc &desc);
// Reads a sound table from s: its rows, columns, keys and cells, the cells' sample files
// loaded by name (once per run). False, with a message, when anything is wrong.
bool engine_sound_table_read(Stream *s, const char *name, EngineSoundTable &table);
// The table of a virtual name: from the cache, else loaded. Null (with a message) when it
// cannot be loaded.
const EngineSoundTable *engine_sound_table(const char *name);
// Pipe taps from length, spread, gain and the first and last tap (clamped to 0..15 and
// first..15); the other taps keep their values. Delays are clamped to 1..32767 samples.
// False, and nothing changed, when a value is not finite.
bool pipe_taps_set(EngineSoundDesc &desc, double length, double spread, double gain, int first,
                   int last);
// Forgets every loaded table and sample file (no engine sound may still use them).
void engine_sound_free_all();

// ---- Engine sounds ----

// Builds the description of a bike of engine class class_name with its bike texture
// name (the file lookup above) and resets the synthesis state. No voice.
void engine_sound_init(EngineSound &es, const char *class_name, const char *texture_name);
// For a bike created for a race: the voice (32768 silent samples at the output's rate,
// looping, volume 0, playing) and engine_sound_init with texture_name, or the bike's own
// bike texture when texture_name is empty. False when no voice could be made (no output).
bool engine_sound_create(EngineSound &es, const Bike *bike, const char *texture_name);
// Frees the voice.
void engine_sound_free(EngineSound &es);

// Synthesises count samples (at most kEngineRing) from the write position on at rpm and
// engine torque; the write position moves on by count.
void engine_sound_synthesise(EngineSound &es, double rpm, double torque, int count);

// The listener: position, the camera's right axis and velocity.
struct SoundListener {
    Vec3 position{0, 0, 0};
    Vec3 right{1, 0, 0};
    Vec3 velocity{0, 0, 0};
};
// Called by the camera of the drawn view each frame; every call is counted.
void sound_listener_set(const Vec3 &position, const Vec3 &right, const Vec3 &velocity);
// Places the listener without counting (the stand-in when no camera set it).
void sound_listener_place(const Vec3 &position, const Vec3 &right, const Vec3 &velocity);
// The number of sound_listener_set calls so far.
std::uint64_t sound_listener_serial();
const SoundListener &sound_listener();

// What the spatial settings give a source at position moving at velocity.
struct SpatialSettings {
    int rate = kEngineRate; // Hz, 100..1000000
    int volume = 0;         // 0..32767
    int pan = 0;            // -32768..32767
};
SpatialSettings spatial_settings(const Vec3 &source, const Vec3 &source_velocity,
                                 const SoundListener &listener, double gain);

// Once per frame (or recorded step): synthesises what playback needs to stay kEngineLead
// samples ahead from the bike's rpm and torque, writes it to the voice, and sets the
// voice's rate, volume and pan for the listener with gain (0..1).
void engine_sound_update(EngineSound &es, const Bike *bike, double gain);
