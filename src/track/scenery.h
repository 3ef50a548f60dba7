// The track's scenery as plain records, with no drawing and no behaviour in them: the
// lighting, the trackside cameras, billboards, statues and flaggers as the track folder's
// "lighting", "cameras", "billboards", "statues" and "flaggers" files give them. The race
// layer keeps the track's one set (race/scenery.h); the render layer draws from them.
#pragma once
#include <string>
#include <vector>

struct CollisionShape;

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
