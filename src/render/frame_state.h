// Per-frame render state: the scenery drawn (its lighting sets the planes, the sky and the
// self-lit materials), the projection and its view-cone record, the render statistics,
// and texture binds that skip redundant binds and count the rest.
#pragma once

struct Scenery;
struct TrackLighting;

// The scenery records the renderer draws and lights by until told otherwise (each frame
// names its own); null for none. They are not copied: they must outlive their use.
void render_use_scenery(const Scenery *scenery);
// The scenery in use, or empty records with the default lighting when there is none.
const Scenery &render_scenery();
const TrackLighting &render_lighting();

// Counters of the render statistics display; the world render resets them each frame.
struct RenderStats {
    int ground_polygons = 0;
    int model_polygons = 0;
    int model_vertices = 0;
    int billboards = 0;
    int decals = 0;
    int texture_changes = 0; // every real glBindTexture while drawing
    int shader_changes = 0;  // every real program switch
};
RenderStats &render_stats();
void render_stats_reset();

// The current frustum's horizontal and vertical half-extent factors (tangents of the
// half angles at unit distance), for culling, billboards, lens flares and cameras.
struct Projection {
    double tx = 1, ty = 0.75;
};
const Projection &projection();

// Viewport (0, 0, w, h) and a perspective projection with the lighting record's near and
// far planes; the modelview matrix is left as identity. The field of view (degrees) is
// horizontal up to a 4:3 window; wider windows keep a 4:3 window's vertical extent. A
// window of height 0 (minimised), a field of view outside 1..179 degrees or far <= near
// still give a valid frustum.
void render_set_projection(int width, int height, double fov_degrees);
// The half-extent factors render_set_projection uses (no OpenGL).
Projection projection_extents(int width, int height, double fov_degrees);

// Binds texture tid on the active unit unless it is bound there already; a real bind
// counts one texture change.
void render_bind_texture(unsigned tid);
// Selects texture unit `unit` (0 .. units - 1; needs multitexture beyond 0), then binds.
// A unit beyond the driver's is ignored.
void render_bind_texture_unit(int unit, unsigned tid);
// The active unit as render_bind_texture_unit left it.
int render_active_unit();
// Makes unit `unit` active without binding (ignored beyond the driver's units).
void render_select_unit(int unit);
// Forgets what is bound (after code that binds textures itself, or a new context), so
// the next bind on each unit is issued.
void render_forget_bindings();
// Notes that tid was deleted: a unit holding it counts as holding nothing.
void render_texture_deleted(unsigned tid);
