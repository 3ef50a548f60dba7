// A fly-through of a generated track offscreen: the camera follows the expert robot line
// at a rider's eye height, and the ground is drawn every frame as the game draws it (the
// per-frame terrain work, one page composed per frame, the draw). Prints the frames per
// second and the ground polygons, and saves screenshots for a person to look at.
//
//   bin/bench_terrain_flythrough [--track rabbithill] [--method 1|2|3] [--shaders]
//       [--width 640] [--height 480] [--speed 45] [--frames N] [--shots DIR] [--rut]
//       [--page-size 128] [--reduction 1]
//
// Run from anywhere: the data is found beside the program (build/bin). --method takes
// the terrain method (1 software, 2 copy from the back buffer, 3 framebuffer objects);
// --shaders asks for the "Shaders/..." variant (per-pixel lighting where the track's
// lighting has dynamic_lighting). --rut stops half-way, digs ruts in front of the camera
// and reports after how many frames they show. MESA_EXTENSION_OVERRIDE="-GL_EXT_framebuffer_object
// -GL_ARB_fragment_shader" runs the same on a driver without those extensions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/vfs.h"
#include "platform/window.h"
#include "race/race_track.h"
#include "race/scenery.h"
#include "render/camera.h"
#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/render.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/terrain_render.h"
#include "render/textures.h"
#include "robot/lines.h"
#include "track/grid_image.h"
#include "track/hooks.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// Settings read from the command line; main turns speed into a distance per frame of a 30 Hz clip,
// and frames, when positive, replaces the count that distance gives.
struct Options {
    std::string track = "rabbithill";
    int method = 3;
    bool shaders = false;
    int width = 640, height = 480;
    double speed = 45; // ft/s
    int frames = 0;    // 0: one lap
    std::string shots;
    bool rut = false;
    int page_size = 128;
    int reduction = 1;
};

// Options are read left to right, so a repeated option keeps its last value; an unknown one
// returns false and main exits with 2.
bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advancing i here keeps the loop from reading the value as an option. A value option
        // given last gets "", which atoi reads as 0, so "--width" alone fails the check below
        // while "--method" alone becomes 0 and is clamped to 1 in main.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--track") o.track = value();
        else if (a == "--method") o.method = std::atoi(value());
        else if (a == "--shaders") o.shaders = true;
        else if (a == "--width") o.width = std::atoi(value());
        else if (a == "--height") o.height = std::atoi(value());
        else if (a == "--speed") o.speed = std::atof(value());
        else if (a == "--frames") o.frames = std::atoi(value());
        else if (a == "--shots") o.shots = value();
        else if (a == "--rut") o.rut = true;
        else if (a == "--page-size") o.page_size = std::atoi(value());
        else if (a == "--reduction") o.reduction = std::atoi(value());
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        }
    }
    // Only size and speed are checked; method, frames, page size and reduction pass as given.
    return o.width > 0 && o.height > 0 && o.speed > 0;
}

// The expert line of the first lap: the stored line of every second section, joined.
std::vector<Vec3> expert_path() {
    std::vector<Vec3> path;
    const LineLibraryState &lib = lines_library();
    // Sections 0, 2, 4 and so on are taken; in each, the non-empty slot with the lowest total_time
    // wins, and a section with only empty slots adds no points.
    for (std::size_t k = 0; k < lib.sections.size(); k += 2) {
        const LineSection &s = lib.sections[k];
        const LineSlot *best = nullptr;
        for (const LineSlot &slot : s.slots)
            if (!slot.points.empty() && (!best || slot.total_time < best->total_time)) best = &slot;
        if (!best) continue;
        for (const LinePoint &p : best->points) path.push_back({p.x, p.y, p.z});
    }
    return path;
}

// The point at distance d along the path (clamped to its ends).
Vec3 along(const std::vector<Vec3> &path, const std::vector<double> &dist, double d) {
    // dist holds the running length up to each point, with dist[0] = 0. Example: dist {0, 10, 30}
    // and d = 20 stop at k = 2 with f = (20 - 10) / 20 = 0.5, halfway between points 1 and 2. The
    // path must not be empty; main makes sure of at least two points.
    if (d <= 0) return path.front();
    for (std::size_t k = 1; k < path.size(); ++k)
        if (dist[k] >= d) {
            // The floor on the divisor keeps two equal points in a row, whose distances are equal,
            // from dividing by zero.
            double f = (d - dist[k - 1]) / std::max(1e-9, dist[k] - dist[k - 1]);
            return path[k - 1] + (path[k] - path[k - 1]) * f;
        }
    // A distance past the last recorded length lands on the last point.
    return path.back();
}

// The terrain's per-frame work (frame start, camera, page updates) runs before any GL state is set
// for the draw.
void draw_frame(Terrain &t, const Options &o, Vec3 eye, Vec3 target) {
    double rot[9];
    camera_look_at(eye, target, rot);
    double pos[3] = {eye.x, eye.y, eye.z};
    double dir[3] = {-rot[2], -rot[5], -rot[8]};
    render_stats_reset();
    terrain_frame();
    terrain_set_camera(t, pos, dir);
    terrain_pages_update(t);

    const TrackLighting &l = scenery().lighting;
    gl.Viewport(0, 0, o.width, o.height);
    gl.ClearColor(0.55f, 0.7f, 0.9f, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    render_set_projection(o.width, o.height, 90);
    // OpenGL reads the 16 floats column by column, so each row of rot becomes a column of the
    // loaded matrix.
    const float m[16] = {float(rot[0]), float(rot[1]), float(rot[2]), 0,
                         float(rot[3]), float(rot[4]), float(rot[5]), 0,
                         float(rot[6]), float(rot[7]), float(rot[8]), 0,
                         0, 0, 0, 1};
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadMatrixf(m);
    // With w = 0 the sun is a direction, transformed by the modelview current at this call, here
    // the rotation alone.
    const float sun[4] = {l.sun_vector[0], l.sun_vector[1], l.sun_vector[2], 0};
    const float amb[4] = {l.ambient[0], l.ambient[1], l.ambient[2], 1};
    const float col[4] = {l.sun_color[0], l.sun_color[1], l.sun_color[2], 1};
    const float none[4] = {0, 0, 0, 1};
    gl.Lightfv(GL_LIGHT0, GL_POSITION, sun);
    gl.Lightfv(GL_LIGHT0, GL_AMBIENT, amb);
    gl.Lightfv(GL_LIGHT0, GL_DIFFUSE, col);
    gl.Lightfv(GL_LIGHT0, GL_SPECULAR, col);
    // A zero global ambient leaves the light's own ambient as the only ambient term.
    gl.LightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    // The track's fog, as the scene sets it.
    gl.Fogi(GL_FOG_MODE, GL_EXP);
    gl.Fogf(GL_FOG_DENSITY, l.fog_density);
    gl.Fogfv(GL_FOG_COLOR, l.fog_color);
    // Fog is switched on only for a positive density and switched off again after the draw, so
    // each frame starts with it off.
    if (l.fog_density > 0) gl.Enable(GL_FOG);
    gl.Translatef(float(-eye.x), float(-eye.y), float(-eye.z));
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LEQUAL);
    gl.Enable(GL_CULL_FACE);
    terrain_draw(t);
    gl.Disable(GL_FOG);
}

// Pack alignment 1 keeps rows tightly packed at width * 3 bytes, the size the buffer was made for.
// A failed write returns false and prints nothing.
bool save_shot(const Options &o, const std::string &name) {
    std::vector<std::uint8_t> rgb(std::size_t(o.width) * o.height * 3);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, o.width, o.height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    std::string path = o.shots + "/" + name + ".png";
    bool ok = png_write_rgb(path.c_str(), rgb.data(), o.width, o.height);
    if (ok) std::printf("  saved %s\n", path.c_str());
    return ok;
}

std::vector<std::uint8_t> frame_pixels(const Options &o) {
    std::vector<std::uint8_t> rgb(std::size_t(o.width) * o.height * 3);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, o.width, o.height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    // XDG_DATA_HOME points at a new empty folder before the file system is reset, so the run's
    // user data lives there.
    char home[] = "/tmp/vq-flythrough-XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("XDG_DATA_HOME", home, 1);
    vfs_reset_for_tests();

    WindowSpec spec;
    spec.backend = WindowBackend::offscreen;
    spec.width = o.width;
    spec.height = o.height;
    spec.depth_bits = 24;
    Window *window = window_open(spec);
    FrameInfo info{};
    // Any of window, frame or capability detection failing ends the run with 1.
    if (!window || !frame_begin(window, &info) || !render_detect_caps()) {
        std::fprintf(stderr, "no offscreen context: %s\n", window_error().c_str());
        return 1;
    }
    const RenderCaps &caps = render_caps();
    RenderSettings &rs = render_settings();
    rs.width = o.width;
    rs.height = o.height;
    rs.ground_texture_size = o.page_size;
    rs.ground_texture_reduction = o.reduction;
    rs.model_texture_reduction = 1;
    // The row is chosen by shaders, the column by the method clamped to 1..3; column 0 is never
    // used. Example: --method 2 --shaders gives 3, and --method 1 gives 0 either way.
    static const int kChoice[2][4] = {{0, 0, 1, 2}, {0, 0, 3, 4}};
    rs.terrain_method = kChoice[o.shaders ? 1 : 0][std::clamp(o.method, 1, 3)];
    // terrain_method was taken from the shader row above even when this check turns shaders off.
    rs.shaders = o.shaders && render_shader_capable(caps) && caps.has_vertex_shader &&
                 shader_compile_all();
    rs.terrain_shaders = rs.shaders;
    gl.Viewport(0, 0, o.width, o.height);

    // The draw hooks are installed before the track loads and removed at the end by installing an
    // empty set.
    render_use_scenery(&scenery());
    TrackDrawHooks track;
    render_track_hooks(track);
    track_draw_hooks_install(track);
    track_list_build();
    if (!race_track_load(o.track.c_str(), 0)) {
        std::fprintf(stderr, "track %s does not load\n", o.track.c_str());
        return 1;
    }
    lines_load(2);
    std::vector<Vec3> path = expert_path();
    if (path.size() < 2) {
        std::fprintf(stderr, "track %s has no expert line\n", o.track.c_str());
        return 1;
    }
    // Running distance along the path, the table along() searches.
    std::vector<double> dist(path.size(), 0);
    for (std::size_t k = 1; k < path.size(); ++k)
        dist[k] = dist[k - 1] + length(path[k] - path[k - 1]);
    Terrain &t = terrain();
    // The printed method and page size are those the terrain render reports, not the requested
    // ones.
    const TerrainRender *r = terrain_render_of(t);
    std::printf("%s: %s, %s, method %d, pages of %d texels%s, %dx%d, line of %.0f ft\n",
                o.track.c_str(), caps.renderer.c_str(), caps.version.c_str(), r->method,
                r->page_size, r->shader_pages ? ", shader pages" : "", o.width, o.height,
                dist.back());

    // Example: 45 ft/s gives 1.5 ft a frame, so a 3000 ft line gives 2000 frames, and shots at
    // every 333rd frame from 166 (166, 499, ... 1831), six of them.
    const double step = o.speed / 30.0; // a 30 Hz clip
    const int frames = o.frames > 0 ? o.frames : int(dist.back() / step);
    const int shot_every = std::max(1, frames / 6);
    // The eye is 4.5 ft above the ground at d and the target 1.5 ft above it 40 ft further on;
    // near the end both clamp to the last point.
    auto camera_at = [&](double d, Vec3 &eye, Vec3 &target) {
        Vec3 p = along(path, dist, d), ahead = along(path, dist, d + 40);
        eye = {p.x, terrain_height(p.x, p.z) + 4.5, p.z};
        target = {ahead.x, terrain_height(ahead.x, ahead.z) + 1.5, ahead.z};
    };
    // Settle the pages of the start position (as the loading screen would).
    Vec3 eye, target;
    camera_at(0, eye, target);
    // Finishing the queued GL work here keeps the 120 settling frames out of the timed loop.
    for (int k = 0; k < 120; ++k) draw_frame(t, o, eye, target);
    gl.Finish();

    std::string tag = o.track + "-m" + std::to_string(r->method) + (r->shader_pages ? "s" : "") +
                      (std::getenv("MESA_EXTENSION_OVERRIDE") ? "-override" : "");
    long long polygons = 0;
    int most = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        camera_at(f * step, eye, target);
        draw_frame(t, o, eye, target);
        polygons += r->frame_polygons;
        most = std::max(most, r->frame_polygons);
        if (!o.shots.empty() && f % shot_every == shot_every / 2) {
            gl.Finish();
            auto p0 = std::chrono::steady_clock::now();
            save_shot(o, tag + "-f" + std::to_string(f));
            // Moving t0 later by the save time takes it out of the elapsed seconds.
            t0 += std::chrono::steady_clock::now() - p0; // saving is not drawing
        }
        frame_end(window);
        // The return value of frame_begin is not checked inside the loop.
        frame_begin(window, &info);
    }
    gl.Finish();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The frames guard keeps the average from dividing by zero.
    std::printf("%d frames in %.2f s: %.1f frames per second, ground polygons %lld a frame "
                "(most %d)\n",
                frames, seconds, frames / seconds, frames ? polygons / frames : 0, most);

    if (o.rut) {
        // Stop half-way and dig a trench across the line 12 ft ahead, as wheels would.
        double d = dist.back() / 2;
        camera_at(d, eye, target);
        for (int k = 0; k < 60; ++k) draw_frame(t, o, eye, target);
        // The reference image is read after 60 frames at the stop, so the pages of that view have
        // had time to settle.
        std::vector<std::uint8_t> before = frame_pixels(o);
        if (!o.shots.empty()) save_shot(o, tag + "-rut-before");
        Vec3 a = along(path, dist, d + 12), b = along(path, dist, d + 13);
        // side is the forward step turned a quarter turn in the ground plane, scaled to 1 ft, so
        // the nine ruts span 8 ft across the line.
        Vec3 fwd = b - a, side{-fwd.z, 0, fwd.x};
        side = side * (1.0 / std::max(1e-9, length(side)));
        for (int k = -4; k <= 4; ++k) {
            Vec3 p = a + side * (k * 1.0);
            terrain_rut(t, p.x, p.z, 4, -0.35);
        }
        int shown = -1;
        for (int f = 1; f <= 30; ++f) {
            draw_frame(t, o, eye, target);
            std::vector<std::uint8_t> now = frame_pixels(o);
            int changed = 0;
            // Only the first byte of each pixel, red, is compared; a pixel counts when it differs
            // by more than 12.
            for (std::size_t k = 0; k < now.size(); k += 3)
                changed += std::abs(int(now[k]) - int(before[k])) > 12;
            // shown is the first of the 30 frames with more than 200 changed pixels, and stays -1
            // if none has.
            if (shown < 0 && changed > 200) shown = f;
            if (f == 30 && !o.shots.empty()) save_shot(o, tag + "-rut-after");
        }
        std::printf("ruts dug 12 ft ahead show after %d frames (%s)\n", shown,
                    shown > 0 && shown <= 30 ? "within a second at 30 frames a second"
                                             : "NOT within a second");
    }
    // The track is freed and the hooks cleared before rendering stops and the window closes.
    race_track_free();
    track_draw_hooks_install(TrackDrawHooks{});
    render_stop();
    window_close(window);
    return 0;
}
