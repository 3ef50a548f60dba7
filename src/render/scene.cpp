#include "render/scene.h"

#include "files/settings.h"
#include "platform/process.h"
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
#include "sim/step_rate.h"
#include "track/scenery.h"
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

struct SceneState {
    int generation = -1; // the texture generation the remembered names belong to
    std::unordered_map<std::string, unsigned> textures;
    BillboardFrame billboards;
    FlaggerShown start, lap;
    std::vector<FlaggerShown> corners;
    // Per billboard of the track: the texture name and flagger position this frame.
    std::vector<std::string> billboard_texture;
    std::vector<std::array<float, 3>> billboard_position;
    std::vector<std::vector<unsigned>> flare_textures;
};
SceneState g;

// The scenery records a view draws: its own, else the ones in use.
const Scenery &scenery_of(const FrameView &view) {
    return view.scenery ? *view.scenery : render_scenery();
}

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

// What the flaggers show and where the start flagger stands.
void flaggers_frame(const FrameView &view) {
    const Scenery &sc = scenery_of(view);
    const std::size_t n = sc.billboards.size();
    g.billboard_texture.resize(n);
    g.billboard_position.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Billboard &b = sc.billboards[i];
        g.billboard_texture[i] = b.texture;
        g.billboard_position[i] = {b.x, b.y, b.z};
    }
    const RaceView &rs = view.race;
    if (!rs.timed) return;
    const int tick = rs.clock;
    const double t = steps_to_seconds(rs.clock), drop = steps_to_seconds(rs.gate_drop);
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
        const std::string &tex =
            lf.textures[lap_flagger_texture(rs.leader_laps, rs.total_laps, rs.halfway_lap)];
        flagger_show(g.lap, tex, tick);
        g.billboard_texture[std::size_t(lf.billboard)] = tex;
    }
    if (!sc.corner_flaggers.empty()) {
        const std::vector<char> &alerted = rs.alerted;
        g.corners.resize(sc.corner_flaggers.size());
        for (std::size_t i = 0; i < sc.corner_flaggers.size(); ++i) {
            const CornerFlagger &cf = sc.corner_flaggers[i];
            if (!valid(cf.billboard)) continue;
            bool alert = false;
            for (int gate : cf.gates)
                if (gate >= 0 && std::size_t(gate) < alerted.size() && alerted[std::size_t(gate)])
                    alert = true;
            const std::string &tex = alert ? cf.alert : cf.idle;
            flagger_show(g.corners[i], tex, tick);
            g.billboard_texture[std::size_t(cf.billboard)] = tex;
        }
    }
}

// The billboards' input: the live roost particles, then the track's billboards.
void gather_billboards(const FrameView &view) {
    std::vector<BillboardInput> &in = g.billboards.input;
    in.assign(view.particles.begin(), view.particles.end());
    const Scenery &sc = scenery_of(view);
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

// The riders with fade 1 (solid), or those with 0 < fade < 1 (ghosts).
void draw_riders(const FrameView &view, Vec3 camera, bool solid) {
    const int viewed_flag = settings().hide_rider.index == 1 ? 1 : 2;
    for (const RiderView &r : view.riders) {
        const double fade = r.fade;
        if (solid ? fade < 1 : (fade >= 1 || !(fade > 0))) continue;
        bike_draw(rider_parts(r.slot, r.look), r.pose, r.slot == view.viewed_slot ? viewed_flag : 0,
                  camera, float(fade));
    }
}

// At --super-debug: every robot line, fading with the distance.
void draw_robot_lines(const std::vector<std::vector<Vec3>> &lines, Vec3 camera) {
    gl.Disable(GL_TEXTURE_2D);
    gl.Disable(GL_LIGHTING);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (const std::vector<Vec3> &line : lines) {
        if (line.size() < 2) continue;
        gl.Begin(GL_LINE_STRIP);
        for (const Vec3 &p : line) {
            Vec3 d = p - camera;
            double a = std::clamp(1 - 0.001 * dot(d, d), 1.0 / 16, 1.0);
            gl.Color4f(1, 0.85f, 0.1f, float(a));
            gl.Vertex3f(float(p.x), float(p.y) + 0.5f, float(p.z));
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


void scene_begin(const FrameView &view) {
    check_generation();
    const CameraView &camera = view.camera;
    const TrackLighting &light = scenery_of(view).lighting;
    const RenderSettings &rset = render_settings();
    const Vec3 eye = camera.position;
    const double eye_d[3] = {eye.x, eye.y, eye.z};
    const double *rot = camera.rotation;

    // Statistics, flaggers, texture animations.
    render_stats_reset();
    flaggers_frame(view);
    texture_animate(view.race.clock);

    // The ground's camera and pages.
    const double direction[3] = {-rot[2], -rot[5], -rot[8]};
    ground_camera(eye_d, direction);

    // Projection and the camera's rotation.
    render_set_projection(view.width, view.height, camera.fov);
    load_modelview(rot);
    if (rset.shaders) {
        const float m[9] = {float(rot[0]), float(rot[1]), float(rot[2]), float(rot[3]), float(rot[4]),
                            float(rot[5]), float(rot[6]), float(rot[7]), float(rot[8])};
        shader_set_envmat(m);
    }

    // The sky, or a plain clear with flat shading.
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

    // Fog, and the world moved to the camera. The shader programs fog whatever the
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

    // The sun.
    scene_set_sun(light);
}

void scene_ground() {
    ground_draw();
}

void scene_objects(const FrameView &view) {
    const Scenery &sc = scenery_of(view);
    const TrackLighting &light = sc.lighting;
    const Vec3 eye = view.camera.position;
    const double eye_d[3] = {eye.x, eye.y, eye.z};
    const double *rot = view.camera.rotation;
    gl.DepthFunc(GL_LEQUAL);

    // Solid riders and the statues, cut out where their textures are clear.
    gl.Enable(GL_ALPHA_TEST);
    gl.AlphaFunc(GL_GREATER, 0.75f);
    draw_riders(view, eye, true);
    statues_draw(sc.statues, eye);
    gl.Disable(GL_ALPHA_TEST);
    gl.Disable(GL_LIGHTING);

    // Billboards, far to near.
    gather_billboards(view);
    billboards_prepare(g.billboards, eye_d, rot);
    billboards_draw(g.billboards);

    // Riders seen as ghosts.
    draw_riders(view, eye, false);
    gl.Disable(GL_LIGHTING);

    // The robots' lines at --super-debug.
    shader_use(0);
    if (process_flags().debug_level >= 2) draw_robot_lines(view.robot_lines, eye);

    // Lens flares over everything.
    gl.Disable(GL_FOG);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.DepthFunc(GL_ALWAYS);
    if (render_settings().lens_flares && !light.flares.empty()) {
        if (g.flare_textures.size() != light.flares.size()) {
            g.flare_textures.assign(light.flares.size(), {});
            for (std::size_t i = 0; i < light.flares.size(); ++i)
                for (const FlareElement &e : light.flares[i].elements)
                    g.flare_textures[i].push_back(scene_texture(e.texture));
        }
        flares_draw(light, g.flare_textures, eye_d, rot, view.width, view.height);
    }
}

void scene_draw(const FrameView &view) {
    scene_begin(view);
    scene_ground();
    scene_objects(view);
}
