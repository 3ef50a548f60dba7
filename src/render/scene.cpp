#include "render/scene.h"

#include "files/settings.h"
#include "platform/process.h"
#include "race/history.h"
#include "race/scenery.h"
#include "race/session.h"
#include "race/standings.h"
#include "race/timing.h"
#include "render/bike_draw.h"
#include "render/billboards.h"
#include "render/flares.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/material.h"
#include "render/model.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/sky.h"
#include "render/terrain_render.h"
#include "render/statues.h"
#include "render/textures.h"
#include "robot/lines.h"
#include "sim/bike.h"
#include "sim/bike_pose.h"
#include "sim/roost.h"
#include "sim/world.h"
#include "track/gates.h"
#include "track/terrain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace {

// What a flagger shows: the texture name it was last given (empty before its first frame).
struct FlaggerShown {
    std::string texture;
};

// The loaded ground: the camera for its pages, then the draw (nothing before its render
// state exists).
void ground_camera(const double position[3], const double direction[3]) {
    Terrain &t = terrain();
    if (!terrain_render_of(t)) return;
    terrain_set_camera(t, position, direction);
    terrain_pages_update(t);
}
void ground_draw() {
    Terrain &t = terrain();
    if (terrain_render_of(t)) terrain_draw(t);
}

// Model drawing for rigid models under the current modelview.
void rigid_model_draw(Model *model, Vec3 camera, Vec3 position) {
    model_draw(model, camera, position, nullptr, nullptr, nullptr, 0);
}
void rigid_model_draw_reflection(Model *model, Vec3 camera, Vec3 position, const double r[9]) {
    // The model layer takes the rotation column by column.
    const double columns[9] = {r[0], r[3], r[6], r[1], r[4], r[7], r[2], r[5], r[8]};
    model_draw_reflection(model, camera, position, columns, nullptr, nullptr, nullptr, 0);
}

struct SceneState {
    SceneDrawHooks hooks = scene_default_hooks();
    int generation = -1; // the texture generation the remembered names belong to
    std::unordered_map<std::string, unsigned> textures;
    BillboardFrame billboards;
    FlaggerShown start, lap;
    std::vector<FlaggerShown> corners;
    std::vector<char> alerted;
    // Per billboard of the track: the texture name and flagger position this frame.
    std::vector<std::string> billboard_texture;
    std::vector<std::array<float, 3>> billboard_position;
    std::vector<std::vector<unsigned>> flare_textures;
};
SceneState g;

double ground(double x, double z) {
    if (terrain().side == 0 || !std::isfinite(x) || !std::isfinite(z)) return 0;
    return terrain_height(x, z);
}

// Notices a new generation of the texture cache: what was looked up may be gone.
void check_generation() {
    if (g.generation == texture_generation()) return;
    scene_forget();
    g.generation = texture_generation();
}

// A flagger's texture changes: the old one's animation pauses, the new one's starts now.
void flagger_show(FlaggerShown &f, const std::string &texture, int tick) {
    if (f.texture == texture) return;
    if (!f.texture.empty())
        if (unsigned old = scene_texture(f.texture)) texture_anim_pause(old);
    if (unsigned tid = scene_texture(texture)) texture_anim_start(tid, tick);
    f.texture = texture;
}

// Step 2: what the flaggers show and where the start flagger stands.
void flaggers_frame() {
    const Scenery &sc = scenery();
    const std::size_t n = sc.billboards.size();
    g.billboard_texture.resize(n);
    g.billboard_position.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Billboard &b = sc.billboards[i];
        g.billboard_texture[i] = b.texture;
        g.billboard_position[i] = {b.x, b.y, b.z};
    }
    if (gates().checkpoints.empty()) return;
    const RaceSession &rs = session();
    const int tick = rs.clock;
    const double t = rs.clock / 128.0, drop = rs.gate_drop / 128.0;
    auto valid = [n](int index) { return index >= 0 && std::size_t(index) < n; };

    const StartFlagger &sf = sc.start_flagger;
    if (sf.present && valid(sf.billboard)) {
        const double f = start_flagger_walk(t, drop, sf.period);
        float p[3];
        for (int k = 0; k < 3; ++k) p[k] = float(sf.a[k] + (sf.b[k] - sf.a[k]) * f);
        p[1] = float(ground(p[0], p[2]) + p[1]);
        g.billboard_position[std::size_t(sf.billboard)] = {p[0], p[1], p[2]};
        const std::string &tex = sf.textures[start_flagger_texture(t, drop, sf.period)];
        flagger_show(g.start, tex, tick);
        g.billboard_texture[std::size_t(sf.billboard)] = tex;
    }
    const LapFlagger &lf = sc.lap_flagger;
    if (lf.present && valid(lf.billboard)) {
        int laps = 0;
        int leader = standings_leader();
        if (leader >= 0 && session_slot(leader).bike)
            laps = lap_of(gates(), session_slot(leader).bike->gates).lap;
        const std::string &tex = lf.textures[lap_flagger_texture(laps, rs.total_laps, rs.halfway_lap)];
        flagger_show(g.lap, tex, tick);
        g.billboard_texture[std::size_t(lf.billboard)] = tex;
    }
    if (!sc.corner_flaggers.empty()) {
        alerted_checkpoints(g.alerted);
        g.corners.resize(sc.corner_flaggers.size());
        for (std::size_t i = 0; i < sc.corner_flaggers.size(); ++i) {
            const CornerFlagger &cf = sc.corner_flaggers[i];
            if (!valid(cf.billboard)) continue;
            bool alert = false;
            for (int gate : cf.gates)
                if (gate >= 0 && std::size_t(gate) < g.alerted.size() && g.alerted[std::size_t(gate)])
                    alert = true;
            const std::string &tex = alert ? cf.alert : cf.idle;
            flagger_show(g.corners[i], tex, tick);
            g.billboard_texture[std::size_t(cf.billboard)] = tex;
        }
    }
}

// Step 11's input: the live roost particles, then the track's billboards.
void gather_billboards() {
    std::vector<BillboardInput> &in = g.billboards.input;
    in.clear();
    for (int i = roost_first_active(); i >= 0; i = roost_particle(i).next) {
        const RoostBillboard &rb = roost_billboard(roost_particle(i).billboard);
        if (!(rb.height > 0) || rb.texture <= 0) continue;
        BillboardInput b;
        std::copy(rb.position, rb.position + 3, b.position);
        b.height = rb.height;
        b.aspect = 1;
        b.texture = unsigned(rb.texture);
        std::copy(rb.colour, rb.colour + 4, b.colour);
        b.particle = true;
        in.push_back(b);
    }
    const Scenery &sc = scenery();
    for (std::size_t i = 0; i < sc.billboards.size(); ++i) {
        const Billboard &sb = sc.billboards[i];
        BillboardInput b;
        const std::array<float, 3> &p = g.billboard_position[i];
        std::copy(p.begin(), p.end(), b.position);
        b.height = sb.height;
        b.aspect = sb.aspect;
        b.texture = g.billboard_texture[i].empty() ? 0 : scene_texture(g.billboard_texture[i]);
        std::copy(sb.color, sb.color + 4, b.colour);
        in.push_back(b);
    }
}

Vec3 rider_position(const Bike *bike) {
    if (!bike || !bike->body[kBodyFrame]) return Vec3{NAN, NAN, NAN};
    return body_position(bike->body[kBodyFrame]);
}

// Steps 10 and 12: the riders with fade 1, or those with 0 < fade < 1.
void draw_riders(Vec3 camera, int viewed_slot, bool solid) {
    const SceneDrawHooks &h = g.hooks;
    if (!h.bike_draw) return;
    const int viewed_flag = settings().hide_rider.index == 1 ? 1 : 2;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const Bike *bike = session_slot(slot).bike;
        if (!bike) continue;
        const double fade = scene_rider_fade(slot, camera);
        if (solid ? fade < 1 : (fade >= 1 || !(fade > 0))) continue;
        RiderLook look;
        look.model = &bike->model;
        look.number = bike->number_text;
        for (int i = 0; i < kSkinCount; ++i) look.skins[i] = bike->skins.names[i].c_str();
        h.bike_draw(rider_parts(slot, look), bike_pose(bike), slot == viewed_slot ? viewed_flag : 0,
                    camera, float(fade));
    }
}

// Step 13 at --super-debug: every robot line, fading with the distance.
void draw_robot_lines(Vec3 camera) {
    const LineLibraryState &lib = lines_library();
    gl.Disable(GL_TEXTURE_2D);
    gl.Disable(GL_LIGHTING);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (const LineSection &section : lib.sections)
        for (const LineSlot &slot : section.slots) {
            if (slot.points.size() < 2) continue;
            gl.Begin(GL_LINE_STRIP);
            for (const LinePoint &p : slot.points) {
                Vec3 d = Vec3{p.x, p.y, p.z} - camera;
                double a = std::clamp(1 - 0.001 * dot(d, d), 1.0 / 16, 1.0);
                gl.Color4f(1, 0.85f, 0.1f, float(a));
                gl.Vertex3f(p.x, p.y + 0.5f, p.z);
            }
            gl.End();
        }
    gl.Color4f(1, 1, 1, 1);
    gl.Disable(GL_BLEND);
    gl.Enable(GL_TEXTURE_2D);
}

void load_modelview(const double r[9]) {
    // The transpose of the camera's rotation, in OpenGL's column order.
    const float m[16] = {float(r[0]), float(r[1]), float(r[2]), 0, float(r[3]), float(r[4]),
                         float(r[5]), 0, float(r[6]), float(r[7]), float(r[8]), 0,
                         0, 0, 0, 1};
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadMatrixf(m);
}

} // namespace

void scene_set_sun(const TrackLighting &l) {
    const float position[4] = {l.sun_vector[0], l.sun_vector[1], l.sun_vector[2], 0};
    const float ambient[4] = {l.ambient[0], l.ambient[1], l.ambient[2], 1};
    const float colour[4] = {l.sun_color[0], l.sun_color[1], l.sun_color[2], 1};
    const float global[4] = {l.global_ambient[0], l.global_ambient[1], l.global_ambient[2], 1};
    gl.Enable(GL_LIGHT0);
    gl.Lightfv(GL_LIGHT0, GL_POSITION, position);
    gl.Lightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    gl.Lightfv(GL_LIGHT0, GL_DIFFUSE, colour);
    gl.Lightfv(GL_LIGHT0, GL_SPECULAR, colour);
    gl.LightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
    gl.LightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
}

SceneDrawHooks &scene_draw_hooks() {
    return g.hooks;
}

SceneDrawHooks scene_default_hooks() {
    SceneDrawHooks h;
    h.terrain_camera = ground_camera;
    h.terrain_draw = ground_draw;
    h.bike_draw = bike_draw;
    h.model_load = model_load;
    h.model_draw = rigid_model_draw;
    h.model_draw_reflection = rigid_model_draw_reflection;
    h.model_needs_reflection = model_needs_reflection;
    h.material_bind_lit = material_bind_lit;
    h.material_bind_reflection = material_bind_reflection;
    h.material_set_fade = material_set_fade;
    h.environment_texture = material_environment_texture;
    h.material_restore = material_restore_defaults;
    return h;
}

unsigned scene_texture(const std::string &name) {
    if (name.empty()) return 0;
    if (g.generation != texture_generation()) {
        g.textures.clear();
        g.generation = texture_generation();
    }
    auto it = g.textures.find(name);
    if (it != g.textures.end()) return it->second;
    unsigned tid = texture_load(name.c_str());
    g.textures.emplace(name, tid);
    return tid;
}

void scene_forget() {
    g.textures.clear();
    g.flare_textures.clear();
    g.start = g.lap = FlaggerShown{};
    g.corners.clear();
    statues_forget();
}

double scene_rider_fade(int slot, Vec3 camera) {
    const RiderSlot &rs = session_slot(slot);
    if (!rs.bike) return 0;
    const RaceSession &s = session();
    if (rs.kind == kRiderRecorded) {
        // A recorded or remote rider without a recent state is not where it is drawn.
        if (s.online ? !remote_heard(slot)
                     : (history_latest_time(slot) < 0 ||
                        std::abs(s.clock - history_latest_time(slot)) > 128))
            return 0;
    }
    const bool ghost = is_ghost(slot) || (s.practice && rs.kind == kRiderRecorded);
    if (!ghost) return 1;
    Vec3 p = rider_position(rs.bike);
    if (!finite(p)) return 0;
    return ghost_fade(length(p - camera), settings().ghost_fade_distance.value);
}

void scene_draw(const CameraView &camera, int viewed_slot, int width, int height) {
    check_generation();
    const TrackLighting &light = scenery().lighting;
    const RenderSettings &rset = render_settings();
    const Vec3 eye = camera.position;
    const double eye_d[3] = {eye.x, eye.y, eye.z};
    const double *rot = camera.rotation;

    // 1-3: statistics, flaggers, texture animations.
    render_stats_reset();
    flaggers_frame();
    texture_animate(session().clock);

    // 4: the ground's camera and pages.
    if (g.hooks.terrain_camera) {
        const double direction[3] = {-rot[2], -rot[5], -rot[8]};
        g.hooks.terrain_camera(eye_d, direction);
    }

    // 5: projection and the camera's rotation.
    render_set_projection(width, height, camera.fov);
    load_modelview(rot);
    if (rset.shaders) {
        const float m[9] = {float(rot[0]), float(rot[1]), float(rot[2]), float(rot[3]), float(rot[4]),
                            float(rot[5]), float(rot[6]), float(rot[7]), float(rot[8])};
        shader_set_envmat(m);
    }

    // 6: the sky, or a plain clear with flat shading.
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_ALWAYS);
    gl.Disable(GL_FOG);
    gl.Disable(GL_ALPHA_TEST);
    if (rset.flat_shading) {
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        unsigned faces[kSkyFaces];
        bool whole = true;
        for (int k = 0; k < kSkyFaces; ++k) whole = (faces[k] = scene_texture(light.sky[k])) && whole;
        if (whole) {
            gl.Clear(GL_DEPTH_BUFFER_BIT);
        } else {
            // A sky face that does not load would leave the last frame showing through:
            // the frame starts in the fog's colour instead.
            float was[4];
            gl.GetFloatv(GL_COLOR_CLEAR_VALUE, was);
            gl.ClearColor(light.fog_color[0], light.fog_color[1], light.fog_color[2], 1);
            gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            gl.ClearColor(was[0], was[1], was[2], was[3]);
        }
        sky_draw(faces, light.far_plane);
    }

    // 7: fog, and the world moved to the camera. The shader programs fog whatever the
    // switch says, so without fog the density is 0, not OpenGL's default of 1.
    gl.Fogf(GL_FOG_DENSITY, light.fog_density > 0 ? light.fog_density : 0);
    if (light.fog_density > 0) {
        const float colour[4] = {light.fog_color[0], light.fog_color[1], light.fog_color[2],
                                 light.fog_color[3]};
        gl.Enable(GL_FOG);
        gl.Fogi(GL_FOG_MODE, GL_EXP);
        gl.Fogfv(GL_FOG_COLOR, colour);
    }
    gl.Translatef(float(-eye.x), float(-eye.y), float(-eye.z));

    // 8-9: the sun, then the ground.
    scene_set_sun(light);
    if (g.hooks.terrain_draw) g.hooks.terrain_draw();
    gl.DepthFunc(GL_LEQUAL);

    // 10: solid riders and the statues, cut out where their textures are clear.
    gl.Enable(GL_ALPHA_TEST);
    gl.AlphaFunc(GL_GREATER, 0.75f);
    draw_riders(eye, viewed_slot, true);
    statues_draw(scenery().statues, eye);
    gl.Disable(GL_ALPHA_TEST);
    gl.Disable(GL_LIGHTING);

    // 11: billboards, far to near.
    gather_billboards();
    billboards_prepare(g.billboards, eye_d, rot);
    billboards_draw(g.billboards);

    // 12: riders seen as ghosts.
    draw_riders(eye, viewed_slot, false);
    gl.Disable(GL_LIGHTING);

    // 13: the robots' lines at --super-debug.
    shader_use(0);
    if (process_flags().debug_level >= 2) draw_robot_lines(eye);

    // 14: lens flares over everything.
    gl.Disable(GL_FOG);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.DepthFunc(GL_ALWAYS);
    if (rset.lens_flares && !light.flares.empty()) {
        if (g.flare_textures.size() != light.flares.size()) {
            g.flare_textures.assign(light.flares.size(), {});
            for (std::size_t i = 0; i < light.flares.size(); ++i)
                for (const FlareElement &e : light.flares[i].elements)
                    g.flare_textures[i].push_back(scene_texture(e.texture));
        }
        flares_draw(light, g.flare_textures, eye_d, rot, width, height);
    }
}
