/*
 * Holds the renderer's shared state in one file-local FrameState: the scenery pointer, the
 * projection factors, the render counters and a cache of the texture bound on each of the first
 * eight units. render_set_projection stores what projection_extents computes and takes its near
 * and far planes from the scenery's lighting. Texture binds go through render_bind_texture, which
 * checks the cache so that a texture already bound costs no glBindTexture. render_forget_bindings
 * and render_texture_deleted must be called when bindings change elsewhere or an id is deleted;
 * otherwise the cache can skip a bind that is needed.
 */
#include "render/frame_state.h"

#include "render/caps.h"
#include "render/gl_api.h"
#include "track/scenery.h"

#include <algorithm>
#include <cmath>

namespace {

// Only this many units have a cache slot; render_select_unit refuses higher units and
// render_bind_texture clamps its index into the array.
constexpr int kTrackedUnits = 8;
// Marks a slot whose binding is unknown: any tid other than ~0u differs from it, so the next bind
// on that unit reaches GL.
constexpr unsigned kUnknown = ~0u;

struct FrameState {
    RenderStats stats;
    Projection projection;
    unsigned bound[kTrackedUnits] = {kUnknown, kUnknown, kUnknown, kUnknown,
                                     kUnknown, kUnknown, kUnknown, kUnknown};
    int active_unit = 0;
    const Scenery *scenery = nullptr;
};
FrameState g;

} // namespace

void render_use_scenery(const Scenery *scenery) {
    g.scenery = scenery;
}

const Scenery &render_scenery() {
    // A static default Scenery, so callers always get a reference even when no scenery is set.
    static const Scenery kNone;
    return g.scenery ? *g.scenery : kNone;
}

const TrackLighting &render_lighting() {
    return render_scenery().lighting;
}

RenderStats &render_stats() {
    return g.stats;
}

void render_stats_reset() {
    g.stats = RenderStats();
}

const Projection &projection() {
    return g.projection;
}

Projection projection_extents(int width, int height, double fov_degrees) {
    // A zero or negative size becomes 1, so the aspect ratio never divides by zero.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (!(fov_degrees >= 1)) fov_degrees = 1; // NaN too
    // Held below 180 degrees, where tan(half) would grow without bound.
    fov_degrees = std::min(fov_degrees, 179.0);
    const double half = fov_degrees * M_PI / 360.0;
    Projection p;
    const double aspect = double(width) / double(height);
    // A window wider than 4:3 keeps the vertical extent of a 4:3 window and widens horizontally:
    // fov 90 at 1920x1080 gives ty 0.75 and tx about 1.333. At 4:3 or narrower the fov is
    // horizontal: 90 at 800x600 gives tx 1 and ty 0.75.
    if (aspect > 4.0 / 3.0) {
        p.ty = std::tan(half) * 0.75;
        p.tx = p.ty * aspect;
    } else {
        p.tx = std::tan(half);
        p.ty = p.tx * double(height) / double(width);
    }
    return p;
}

void render_set_projection(int width, int height, double fov_degrees) {
    g.projection = projection_extents(width, height, fov_degrees);
    // The lighting file may leave far = near (or worse): keep a thin but valid frustum.
    const TrackLighting &l = render_lighting();
    double near_plane = l.near_plane;
    // A zero, negative or NaN near plane falls back to 0.25.
    if (!(near_plane > 0)) near_plane = 0.25;
    double far_plane = l.far_plane;
    // far is kept strictly beyond near, e.g. near 0.25 with far 0.25 gives far 0.250244140625.
    if (!(far_plane > near_plane * 1.0009765625)) far_plane = near_plane * 1.0009765625;
    // A negative size would make glViewport fail, so it is clamped to 0.
    gl.Viewport(0, 0, std::max(width, 0), std::max(height, 0));
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    const double tx = g.projection.tx, ty = g.projection.ty;
    // The frustum's edges at the near plane are the unit-distance extents scaled by the near
    // distance.
    gl.Frustum(-tx * near_plane, tx * near_plane, -ty * near_plane, ty * near_plane, near_plane,
               far_plane);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
}

void render_bind_texture(unsigned tid) {
    // The clamp keeps the array index valid even if active_unit lay outside 0..7.
    int unit = std::clamp(g.active_unit, 0, kTrackedUnits - 1);
    if (g.bound[unit] == tid) return;
    gl.BindTexture(GL_TEXTURE_2D, tid);
    g.bound[unit] = tid;
    g.stats.texture_changes++;
}

void render_select_unit(int unit) {
    // Units at or beyond the driver's count, capped at 8, are ignored. The unit changes only when
    // multitexture is supported and ActiveTextureARB was fetched; otherwise active_unit keeps its
    // value.
    if (unit < 0 || unit >= std::min(kTrackedUnits, render_caps().texture_units)) return;
    if (unit != g.active_unit && gl.ActiveTextureARB && render_caps().has_multitexture) {
        gl.ActiveTextureARB(GL_TEXTURE0_ARB + unit);
        g.active_unit = unit;
    }
}

void render_bind_texture_unit(int unit, unsigned tid) {
    // A unit the driver does not have is never bound (nor unit 0 in its place).
    if (unit < 0 || unit >= std::min(kTrackedUnits, render_caps().texture_units)) return;
    render_select_unit(unit);
    render_bind_texture(tid);
}

int render_active_unit() {
    return g.active_unit;
}

void render_forget_bindings() {
    std::fill(g.bound, g.bound + kTrackedUnits, kUnknown);
}

void render_texture_deleted(unsigned tid) {
    for (unsigned &b : g.bound)
        if (b == tid) b = kUnknown;
}
