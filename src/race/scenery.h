// The track's scenery as plain records, with no drawing in them: the lighting, the
// trackside cameras, billboards, statues and flaggers, read from the track folder's
// "lighting", "cameras", "billboards", "statues" and "flaggers" files when a track loads.
//
// Statues take part in riding: their collision shapes touch the bikes, the start gates are
// statues that turn as they drop, and their shape files are part of the track hash. So
// every program that races loads them with the track (race/race_track.h: the game,
// headless runs and the race server); the render layer draws from these records.
#pragma once
#include <string>
#include <vector>

#include "track/track.h"

struct CollisionShape;
struct SceneryContacts;

constexpr int kMaxFlareElements = 8;
constexpr int kSkyFaces = 5; // north, east, south, west, up
constexpr int kCornerFlaggerGates = 4;

struct FlareElement {
    float perpendicular = 0, axial = 0; // offsets along and across the source's screen line
    float color[3] = {1, 1, 1};
    float size = 0;
    std::string texture;
};

struct FlareSource {
    float position[3] = {0, 0, 0}; // a world point, or a direction for a source at infinity
    bool at_infinity = false;
    std::vector<FlareElement> elements;
};

struct TrackLighting {
    float sun_vector[3] = {0.57735027f, 0.57735027f, 0.57735027f}; // towards the sun, unit
    float sun_color[3] = {1, 1, 1};
    float ambient[3] = {0.5f, 0.5f, 0.5f};
    float global_ambient[3] = {0.2f, 0.2f, 0.2f};
    float near_plane = 0.25f;
    float far_plane = 5000;
    bool dynamic_lighting = false;
    std::string sky[kSkyFaces] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm",
                                  "@sky-u.ppm"};
    std::string sky_env = "@sky-env.ppm";
    float fog_color[4] = {1, 1, 1, 1};
    float fog_density = 0; // 0: no fog
    std::vector<FlareSource> flares;
};

struct TracksideCamera {
    float x = 0, y = 0, z = 0;
    float yaw = 0, pitch = 0, yaw_rate = 0, pitch_rate = 0; // aim, radians and per second
    float fov = 90;                                         // degrees
    float auto_fov_size = 0;                                // 0: the fixed field of view
};

struct Billboard {
    float x = 0, y = 0, z = 0; // base point; y is the ground height plus the offset
    float offset = 0;          // the y offset as read
    float height = 0, aspect = 1;
    std::string texture;
    unsigned char color[4] = {255, 255, 255, 255};
};

struct Statue {
    std::string model, texture, shape_name; // empty for none
    const CollisionShape *shape = nullptr;  // null: not solid
    float x = 0, y = 0, z = 0;              // y is the ground height plus the offset
    float offset = 0, angle = 0;            // as read
    double base[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};     // orientation, row-major, to world
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // base turned (start gates)
    float face_camera_distance = 0; // upright and turned to the camera beyond it; 0 never
    int touched_clock = -1;         // race clock of the last step a bike touched it
};

struct StartFlagger {
    bool present = false;
    int billboard = -1;
    float a[3] = {0, 0, 0}, b[3] = {0, 0, 0}; // positions A and B (y as an offset)
    float period = 1;                         // seconds from A to B
    std::string textures[5];
};

struct LapFlagger {
    bool present = false;
    int billboard = -1;
    std::string textures[4];
};

struct CornerFlagger {
    int billboard = -1;
    std::string idle, alert;
    int gates[kCornerFlaggerGates] = {-1, -1, -1, -1}; // timing-gate indices, -1 none
};

struct Scenery {
    TrackLighting lighting;
    std::vector<TracksideCamera> cameras;
    std::vector<int> gate_camera; // timing gate -> camera index, -1 for none
    std::vector<Billboard> billboards;
    std::vector<Statue> statues;
    int fixed_billboards = 0, fixed_statues = 0; // made by flaggers and start gates
    StartFlagger start_flagger;
    LapFlagger lap_flagger;
    std::vector<CornerFlagger> corner_flaggers;
};

const Scenery &scenery();
// The same, to change (the track editor, tests).
Scenery &scenery_edit();

// Adds each start position's gate statue 3 units ahead of it (the track's timing gates
// must be loaded; their statues come first, before the track's other scenery files).
void scenery_add_gate_statues();
// The statues with a collision shape, for the statue grid and the track hash.
std::vector<StatueCollision> scenery_solid_statues();
// The solid scenery for this step's bike contacts, as the statues stand now (nothing
// touched yet); scenery_mark_touched then records the step's touches on the statues.
SceneryContacts &scenery_contacts();
void scenery_mark_touched(const SceneryContacts &contacts);

// Readers of the track files (each given the full virtual path; a missing file means
// none of that kind). The lighting keeps the defaults where the file says nothing; an
// unknown keyword is reported and ends the reading.
void lighting_load(const char *path);
void cameras_load(const char *path);
void billboards_load(const char *path);
void statues_load(const char *path);
void flaggers_load(const char *path);
// Reads the text of one file (the path only names it in messages).
void lighting_parse(const char *path, const std::string &text);
void cameras_parse(const std::string &text);
void billboards_parse(const std::string &text);
void statues_parse(const std::string &text);
void flaggers_parse(const std::string &text);

// Adds a billboard standing at (x, ground + offset, z): the texture name may begin with
// "#rrggbb#" to tint it. Returns its index.
int billboard_add(float x, float offset, float z, float height, float aspect,
                  const char *texture);
// Adds a statue at (x, ground + offset, z) with the angle parameter: 3.25 or more stands
// upright and faces the camera beyond 2^angle; above -2 pi a yaw of angle with its up axis
// along the ground normal; else a yaw with the up axis vertical. Null names for none; a
// shape that cannot be loaded is warned about. Returns its index.
int statue_add(float x, float offset, float z, float angle, const char *model,
               const char *texture, const char *shape);
// Writes the billboards and statues the track's files gave (not the flaggers' or start
// gates') back in their formats. Success.
bool billboards_save(const char *path);
bool statues_save(const char *path);

// Empties everything (at track load and free).
void scenery_clear();
// Marks what exists now as made by the track's other files.
void scenery_mark_fixed();

// The checkpoints a rider who is down last passed (1) for the corner flaggers: every
// rider off its bike, online only those heard from within the last second. out is sized
// to the checkpoint count.
void alerted_checkpoints(std::vector<char> &out);

// Whether a bike touched statue i in this step; turns statue i by angle radians about its
// own x axis from its base orientation.
bool statue_touched(int statue);
void statue_turn(int statue, double angle);
