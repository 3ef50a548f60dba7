// An offscreen viewer of the bike and rider drawing, for a person to look at and to time:
//
//   bench_model_viewer [VIEW...] [--out DIR] [--width W] [--height H] [--frames N]
//                      [--fixed] [--novertexarrays]
//
// Views (all of them when none is named):
//   grid     the 40-rider start grid of "rabbithill" from behind, one second before the gate
//            drops (robots posed by the simulation), as grid.png; with --frames N the
//            frame is drawn N more times and the frame rate and model polygons printed;
//   gallery  every bike family with its rider, seated at rest on flat ground, as
//            gallery.png (a tile per family in catalogue order, named on the output);
//            with --family N only that family, at --width x --height, as family-N.png;
//   fall     a rider thrown off his bike in a recorded race, drawn from the demo's playback
//            at four moments of the fall, as fall-shaders.png and fall-fixed.png (one
//            recording played twice: the programs skinning on the GPU, and the fixed-
//            function path skinning in software);
//   eye      the view from a rider's eye on the grid: the whole rider, and the first-person
//            body the viewed rider gets, as eye.png.
//
// The settings are a new user's (the configuration's defaults, derived for the driver);
// --fixed turns the shader programs off. Ground and sky are plain stand-ins: the terrain
// and sky drawing are not part of this viewer. The game data is read from the program's
// folder, so run it from the build's bin/ folder as built.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/settings.h"
#include "files/skins.h"
#include "files/vfs.h"
#include "platform/window.h"
#include "race/demo.h"
#include "race/race_track.h"
#include "race/scenery.h"
#include "race/session.h"
#include "render/bike_draw.h"
#include "render/bike_parts.h"
#include "render/camera.h"
#include "render/caps.h"
#include "render/frame_gl.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/material.h"
#include "render/model.h"
#include "render/render.h"
#include "render/render_settings.h"
#include "render/scene.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "sim/bike.h"
#include "sim/bike_pose.h"
#include "sim/pose.h"
#include "sim/world.h"
#include "track/grid_image.h"
#include "track/terrain.h"
#include "track/track.h"
#include "ui/world_view.h"

namespace {

struct Options {
    std::string out = ".";
    int width = 640, height = 480;
    int frames = 0;
    int family = -1;
    bool fixed = false, novertexarrays = false;
    std::vector<std::string> views;
};
Options g_opt;

// ---- The context and the render set-up ----

Window *g_window = nullptr;

bool open_context(int width, int height, bool fixed) {
    WindowSpec spec;
    spec.backend = WindowBackend::offscreen;
    spec.width = width;
    spec.height = height;
    spec.depth_bits = 24;
    spec.flags = 32;
    g_window = window_open(spec);
    if (!g_window) {
        std::fprintf(stderr, "bench_model_viewer: no offscreen context: %s\n",
                     window_error().c_str());
        return false;
    }
    FrameInfo info{};
    if (!frame_begin(g_window, &info) || !render_detect_caps()) return false;
    const RenderCaps &caps = render_caps();
    const bool linked = !fixed && render_shader_capable(caps) && shader_compile_all();
    RenderOptions options;
    options.no_vertex_arrays = g_opt.novertexarrays;
    render_settings() = render_settings_derive(settings(), options, caps, linked);
    render_settings().width = width;
    render_settings().height = height;
    render_use_scenery(&scenery());
    std::printf("%s, %s: %s, %s\n", caps.renderer.c_str(), caps.version.c_str(),
                render_settings().shaders ? "shader programs" : "fixed-function pipeline",
                render_settings().no_vertex_arrays ? "immediate mode" : "vertex arrays");
    return true;
}

void close_context() {
    render_stop();
    window_close(g_window);
    g_window = nullptr;
}

// ---- The world around the bikes ----

// The ground within `radius` of a point as lit triangles in a display list: dirt that
// darkens with the slope, lit by the sun.
unsigned ground_list(Vec3 centre, double radius, double spacing) {
    const TrackLighting &l = scenery().lighting;
    Vec3 sun = normalised(vec3(l.sun_vector));
    unsigned list = gl.GenLists(1);
    gl.NewList(list, GL_COMPILE);
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_TEXTURE_2D);
    const int n = int(2 * radius / spacing);
    auto vertex = [&](double x, double z) {
        TerrainVector tn = terrain_normal(x, z);
        Vec3 nn = normalised(Vec3{tn.x, tn.y, tn.z});
        const double lit = std::max(0.0, dot(nn, sun));
        const double grain =
            0.93 + 0.07 * std::sin(x * 1.7 + z * 0.9) * std::cos(z * 2.3 - x * 0.4);
        const double slope = std::clamp(nn.y, 0.0, 1.0);
        double c[3];
        const double dirt[3] = {0.55, 0.42, 0.30}, dark[3] = {0.40, 0.30, 0.22};
        for (int k = 0; k < 3; ++k) {
            const double base = dark[k] + (dirt[k] - dark[k]) * slope;
            const double light = l.ambient[k] + l.global_ambient[k] + l.sun_color[k] * lit;
            c[k] = std::min(1.0, base * light * grain);
        }
        gl.Color3f(float(c[0]), float(c[1]), float(c[2]));
        gl.Vertex3f(float(x), float(terrain_height(x, z)), float(z));
    };
    for (int j = 0; j < n; ++j) {
        gl.Begin(GL_TRIANGLE_STRIP);
        const double z0 = centre.z - radius + j * spacing, z1 = z0 + spacing;
        for (int i = 0; i <= n; ++i) {
            const double x = centre.x - radius + i * spacing;
            vertex(x, z0);
            vertex(x, z1);
        }
        gl.End();
    }
    gl.Color3f(1, 1, 1);
    gl.EndList();
    return list;
}

struct Camera {
    Vec3 eye;
    double rotation[9]; // row-major; columns right, up, back
    double fov = 70;
};

Camera look_at(Vec3 eye, Vec3 target, double fov) {
    Camera c;
    c.eye = eye;
    camera_look_at(eye, target, c.rotation);
    c.fov = fov;
    return c;
}

// The scene as the game sets it up for models: projection, view, the sun, fog, depth.
// viewport: x, y, w, h of the drawable.
void begin_view(const Camera &c, int x, int y, int w, int h) {
    const TrackLighting &l = scenery().lighting;
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(x, y, w, h);
    gl.ClearColor(0.60f, 0.74f, 0.88f, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    render_set_projection(w, h, c.fov);
    gl.Viewport(x, y, w, h);
    float m[16] = {};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) m[col * 4 + row] = float(c.rotation[col * 3 + row]);
    m[15] = 1;
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadMatrixf(m);
    if (render_settings().shaders) {
        float envmat[9];
        for (int k = 0; k < 9; ++k) envmat[k] = float(c.rotation[k]);
        shader_set_envmat(envmat);
    }
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LEQUAL);
    gl.Enable(GL_CULL_FACE);
    gl.Fogi(GL_FOG_MODE, GL_EXP);
    gl.Fogf(GL_FOG_DENSITY, l.fog_density);
    gl.Fogfv(GL_FOG_COLOR, l.fog_color);
    if (l.fog_density > 0)
        gl.Enable(GL_FOG);
    else
        gl.Disable(GL_FOG);
    gl.Translatef(float(-c.eye.x), float(-c.eye.y), float(-c.eye.z));
    scene_set_sun(l);
    gl.Enable(GL_NORMALIZE);
}

void end_view() {
    gl.Disable(GL_FOG);
    gl.Disable(GL_SCISSOR_TEST);
}

bool save_png(const std::string &name, int width, int height) {
    std::vector<unsigned char> rgb;
    if (!frame_gl_read_rgb(width, height, rgb)) return false;
    const std::string path = g_opt.out + "/" + name;
    if (!png_write_rgb_top_down(path.c_str(), rgb.data(), width, height)) {
        std::fprintf(stderr, "bench_model_viewer: can't write %s\n", path.c_str());
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

// ---- Races on rabbithill ----

bool prepare_track() {
    track_list_build();
    if (track_list_find("rabbithill") < 0) {
        std::fprintf(stderr, "bench_model_viewer: the generated track rabbithill is not installed "
                             "beside the program\n");
        return false;
    }
    const TrackList &tl = track_list();
    settings_set_track_list(tl.dirs, tl.long_names, "rabbithill");
    physics_world_create();
    return true;
}

// A race of 40 robots (recording a demo with record), stepped to `before` steps before
// the gate drops.
bool start_grid(bool record, int before) {
    int lineup[kSlotCount];
    lineup_robots(lineup, 40);
    if (!session_start(lineup, false, record, 0, 1, 1)) return false;
    while (session().clock < session().gate_drop - before) session_step();
    return true;
}

// A bike drawn as the game draws the rider in slot (its parts kept for the slot).
void draw_bike(int slot, const Bike *b, int view_flag, Vec3 eye) {
    bike_draw(rider_parts(slot, rider_look(b)), bike_pose(b), view_flag, eye);
}

void draw_riders(const Camera &c) {
    for (int m = 0; m < kSlotCount; ++m)
        if (const Bike *b = session_slot(m).bike) draw_bike(m, b, kViewWhole, c.eye);
}

Vec3 bike_forward(const Bike *b) {
    return body_vector_to_world(b->body[kBodyFrame], {0, 0, -1});
}

// The grid from behind: the middle of the field ahead, the camera `back` behind it and
// `up` above.
Camera grid_camera(double back, double up, double fov) {
    Vec3 sum{}, forward{};
    int n = 0;
    for (int m = 0; m < kSlotCount; ++m)
        if (const Bike *b = session_slot(m).bike) {
            sum += body_position(b->body[kBodyFrame]);
            forward += bike_forward(b);
            ++n;
        }
    Vec3 centre = sum * (1.0 / std::max(n, 1));
    forward = normalised(Vec3{forward.x, 0, forward.z});
    return look_at(centre - forward * back + Vec3{0, up, 0}, centre + forward * (back * 0.4), fov);
}

bool view_grid() {
    const int w = g_opt.width, h = g_opt.height;
    if (!open_context(w, h, g_opt.fixed) || !prepare_track()) return false;
    if (!start_grid(false, 128)) return false;
    bool ok = true;
    // A close look at the middle of the grid first.
    Camera c = grid_camera(13, 4.5, 80);
    unsigned ground = ground_list(c.eye, 160, 2);
    begin_view(c, 0, 0, w, h);
    gl.CallList(ground);
    draw_riders(c);
    end_view();
    ok = save_png(g_opt.fixed ? "grid-close-fixed.png" : "grid-close.png", w, h);
    // And from the front, where the gate stands.
    c = grid_camera(-13, 4.5, 80);
    begin_view(c, 0, 0, w, h);
    gl.CallList(ground);
    draw_riders(c);
    end_view();
    ok = save_png(g_opt.fixed ? "grid-front-fixed.png" : "grid-front.png", w, h) && ok;
    c = grid_camera(50, 16, 90);
    auto frame = [&] {
        begin_view(c, 0, 0, w, h);
        gl.CallList(ground);
        render_stats_reset();
        draw_riders(c);
        end_view();
    };
    frame();
    ok = save_png(g_opt.fixed ? "grid-fixed.png" : "grid.png", w, h) && ok;
    const int polygons = render_stats().model_polygons, vertices = render_stats().model_vertices;
    std::printf("grid: %d riders, %d model polygons and %d vertices per frame\n",
                session_rider_count(), polygons, vertices);
    if (g_opt.frames > 0) {
        frame_gl_finish();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < g_opt.frames; ++i) {
            frame();
            frame_end(g_window); // a finished frame, as the game shows it
            FrameInfo info{};
            frame_begin(g_window, &info);
        }
        frame_gl_finish();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("grid: %d frames at %dx%d in %.3f s: %.1f fps\n", g_opt.frames, w, h, s,
                    g_opt.frames / s);
    }
    gl.DeleteLists(ground, 1);
    session_free_riders();
    race_track_free();
    physics_world_destroy();
    close_context();
    return ok;
}

bool view_eye() {
    const int w = g_opt.width, h = g_opt.height;
    if (!open_context(w * 2, h, g_opt.fixed) || !prepare_track()) return false;
    if (!start_grid(false, 128)) return false;
    const Bike *me = session_slot(19).bike;
    if (!me) return false;
    // The eye on its line through the head, in the torso body's frame.
    const dReal *r = dBodyGetRotation(me->body[kBodyTorso]);
    const double rows[9] = {r[0], r[1], r[2], r[4], r[5], r[6], r[8], r[9], r[10]};
    CameraView v = camera_first_person(body_position(me->body[kBodyTorso]), rows, 0.5, 10, 110);
    Camera c;
    c.eye = v.position;
    std::copy(v.rotation, v.rotation + 9, c.rotation);
    c.fov = v.fov;
    unsigned ground = ground_list(c.eye, 120, 2);
    for (int side = 0; side < 2; ++side) {
        begin_view(c, side * w, 0, w, h);
        gl.CallList(ground);
        for (int m = 0; m < kSlotCount; ++m)
            if (const Bike *b = session_slot(m).bike)
                draw_bike(m, b, b == me ? (side ? kViewFirstPerson : kViewWhole) : kViewWhole, c.eye);
        end_view();
    }
    bool ok = save_png(g_opt.fixed ? "eye-fixed.png" : "eye.png", w * 2, h);
    gl.DeleteLists(ground, 1);
    session_free_riders();
    race_track_free();
    physics_world_destroy();
    close_context();
    return ok;
}

// ---- Every family ----

bool view_gallery() {
    std::vector<const BikeModel *> families;
    for (int i = 0; i < kBikeModelCount; ++i) {
        const BikeModel &m = bike_models()[i];
        bool seen = false;
        for (const BikeModel *f : families) seen = seen || std::strcmp(f->prefix, m.prefix) == 0;
        if (!seen) families.push_back(&m);
    }
    const bool one = g_opt.family >= 0;
    if (one && g_opt.family >= int(families.size())) {
        std::fprintf(stderr, "bench_model_viewer: there are %d families\n", int(families.size()));
        return false;
    }
    const int cols = one ? 1 : 6, tw = one ? g_opt.width : 400, th = one ? g_opt.height : 300;
    const int count = one ? 1 : int(families.size());
    const int rows = (count + cols - 1) / cols;
    if (!open_context(cols * tw, rows * th, g_opt.fixed)) return false;
    vfs_list(); // the skins below are listed from the index
    terrain_init_flat(terrain(), 8, 4.0f, 10.0f);
    physics_world_create();
    TrackLighting &light = scenery_edit().lighting;
    light = TrackLighting();
    light.sun_vector[0] = 0.45f;
    light.sun_vector[1] = 0.75f;
    light.sun_vector[2] = 0.48f;
    SkinList bodies = skin_list("rider_body-"), heads = skin_list("rider_head-");
    auto pick = [](const SkinList &l, int k) {
        return l.files.size() > 1 ? l.files[std::size_t(k) % l.files.size()] : std::string();
    };
    for (int t = 0; t < count; ++t) {
        const int i = one ? g_opt.family : t;
        const BikeModel &m = *families[std::size_t(i)];
        // The skins cycle through each family's alternatives and the riding gear's.
        SkinList skins = skin_list(bike_skin_prefix(m.name));
        std::string bike_skin = pick(skins, i + 1), body = pick(bodies, i),
                    head = pick(heads, i / 2);
        for (std::string *name : {&bike_skin, &body, &head})
            if (*name == "default") name->clear();
        char number[8];
        std::snprintf(number, sizeof number, "%d", i * 7 % 97 + 1);
        Bike *b = bike_create(m.name, i, number, body.c_str(), head.c_str(), bike_skin.c_str(), "");
        bike_place(b, 512, 12, 512, 0);
        const Vec3 frame = body_position(b->body[kBodyFrame]);
        // From the rider's right, ahead and a little above.
        Camera c = look_at(frame + Vec3{8.5, 2.2, -4.5}, frame + Vec3{0, 0.6, -0.2}, 60);
        const int x = (t % cols) * tw, y = (rows - 1 - t / cols) * th;
        begin_view(c, x, y, tw, th);
        unsigned ground = ground_list(frame, 600, 8);
        gl.CallList(ground);
        gl.DeleteLists(ground, 1);
        draw_bike(i, b, kViewWhole, c.eye);
        end_view();
        std::printf("gallery %d: %s (%s) %s %s %s\n", i, m.name, m.prefix,
                    bike_skin.empty() ? "default" : bike_skin.c_str(),
                    body.empty() ? "default" : body.c_str(),
                    head.empty() ? "default" : head.c_str());
        bike_destroy(b);
        rider_parts_drop(i);
    }
    const std::string name =
        one ? "family-" + std::to_string(g_opt.family) : std::string("gallery");
    bool ok = save_png(name + (g_opt.fixed ? "-fixed.png" : ".png"), cols * tw, rows * th);
    physics_world_destroy();
    terrain_clear(terrain());
    close_context();
    return ok;
}

// ---- A fall in a demo ----

constexpr int kThrownSlot = 19;

// Records a race in which rider kThrownSlot is thrown off 4 s after the gate drops; the
// clock of the throw.
int record_fall() {
    if (!start_grid(true, 0)) return -1;
    const int throw_clock = session().gate_drop + 4 * 128;
    while (session().clock < throw_clock) session_step();
    Bike *b = session_slot(kThrownSlot).bike;
    if (!b) return -1;
    // The bike stops dead against something; the rider flies on over the bars.
    Vec3 f = bike_forward(b);
    for (dBodyID body : b->body) body_set_linear_vel(body, {0, 0, 0});
    body_set_linear_vel(b->body[kBodyTorso], normalised(Vec3{f.x, 0, f.z}) * 45 + Vec3{0, 12, 0});
    for (int i = 0; i < 3 * 128; ++i) session_step();
    demo_record_stop();
    return throw_clock;
}

bool view_fall(bool fixed) {
    const int w = 480, h = 360, moments = 4;
    if (!open_context(w * moments, h, fixed) || !prepare_track()) return false;
    // One recording, played back on each path.
    static int throw_clock = -1;
    if (throw_clock < 0) throw_clock = record_fall();
    if (throw_clock < 0 || demo_saved_path().empty()) {
        std::fprintf(stderr, "bench_model_viewer: the race with the fall was not recorded\n");
        close_context();
        return false;
    }
    demo_set_play_file(demo_saved_path());
    int empty[kSlotCount];
    std::fill(empty, empty + kSlotCount, int(kSlotEmpty));
    bool ok = session_start(empty, true, false, 0, 1, 1);
    const Bike *b = ok ? session_slot(kThrownSlot).bike : nullptr;
    if (!b) {
        std::fprintf(stderr, "bench_model_viewer: the demo could not be played\n");
        close_context();
        return false;
    }
    unsigned ground = 0;
    Camera c{};
    for (int k = 0; k < moments; ++k) {
        const int at = throw_clock + 16 + k * 40;
        while (session().clock < at) session_step();
        const Vec3 torso = body_position(b->body[kBodyTorso]);
        const Vec3 frame = body_position(b->body[kBodyFrame]);
        const Vec3 middle = (torso + frame) * 0.5;
        if (k == 0) {
            // One camera for the whole fall, from the side of the bike's path.
            Vec3 f = bike_forward(b);
            Vec3 side = normalised(cross(Vec3{0, 1, 0}, Vec3{f.x, 0, f.z}));
            c = look_at(middle + side * 10 + Vec3{0, 3, 0} + f * 3,
                        middle + f * 3 + Vec3{0, -0.5, 0}, 60);
            ground = ground_list(middle, 60, 1.5);
        }
        begin_view(c, k * w, 0, w, h);
        gl.CallList(ground);
        draw_bike(kThrownSlot, b, kViewWhole, c.eye);
        end_view();
        std::printf("fall: %.2f s after the throw, crash timer %d, torso %.1f ft from the frame\n",
                    (at - throw_clock) / 128.0, b->crash_timer, length(torso - frame));
    }
    ok = save_png(fixed ? "fall-fixed.png" : "fall-shaders.png", w * moments, h);
    gl.DeleteLists(ground, 1);
    demo_close();
    session_free_riders();
    race_track_free();
    physics_world_destroy();
    close_context();
    return ok;
}

// A private home folder, so that nothing the races write reaches the user's.
void private_home() {
    char tmpl[] = "/tmp/vqviewerXXXXXX";
    if (mkdtemp(tmpl)) setenv("XDG_DATA_HOME", tmpl, 1);
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char *what) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "bench_model_viewer: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--out")
            g_opt.out = value("--out");
        else if (a == "--width")
            g_opt.width = std::max(64, std::atoi(value("--width")));
        else if (a == "--height")
            g_opt.height = std::max(48, std::atoi(value("--height")));
        else if (a == "--frames")
            g_opt.frames = std::max(0, std::atoi(value("--frames")));
        else if (a == "--family")
            g_opt.family = std::max(0, std::atoi(value("--family")));
        else if (a == "--fixed")
            g_opt.fixed = true;
        else if (a == "--novertexarrays")
            g_opt.novertexarrays = true;
        else if (a == "grid" || a == "gallery" || a == "fall" || a == "eye")
            g_opt.views.push_back(a);
        else {
            std::fprintf(stderr, "usage: bench_model_viewer [grid|gallery|fall|eye]... [--out DIR] "
                                 "[--width W] [--height H] [--frames N] [--family N] "
                                 "[--fixed] [--novertexarrays]\n");
            return 2;
        }
    }
    if (g_opt.views.empty()) g_opt.views = {"grid", "gallery", "fall", "eye"};
    private_home();
    settings_reset();
    bool ok = true;
    for (const std::string &v : g_opt.views) {
        if (v == "grid") ok = view_grid() && ok;
        if (v == "gallery") ok = view_gallery() && ok;
        if (v == "eye") ok = view_eye() && ok;
        if (v == "fall") {
            if (!g_opt.fixed) ok = view_fall(false) && ok;
            ok = view_fall(true) && ok;
        }
    }
    return ok ? 0 : 1;
}
