// Drawing the ground: the render state of a loaded terrain (created by track loading
// through the track hooks, freed with the track), the per-frame work (error rebuild,
// low-detail refresh, page updates) and the draw itself.
//
// The ground texture is composed at run time into pages (render/terrain_pages.h) from
// the surface tiles, the decals and the baked lighting, by one of three methods:
//   1 "TexSubImage"      composed on the CPU and uploaded;
//   2 "CopyTexSubImage"  drawn into the back buffer and copied into the page;
//   3 framebuffer object drawn straight into the page.
// With shader pages (shader programs, a "Shaders/..." method and the track's
// dynamic_lighting) the pages also carry per-texel normals and specular parameters and
// the `terrain` program lights the ground per pixel; otherwise the lighting is baked
// into the colour pages.
#pragma once
#include <cstdint>
#include <vector>

#include "render/terrain_compose.h"
#include "render/terrain_decals.h"
#include "render/terrain_lod.h"
#include "render/terrain_mesh.h"
#include "render/terrain_pages.h"
#include "track/terrain.h"

// The ground-texture methods.
enum TerrainMethod { kMethodSoftware = 1, kMethodCopy = 2, kMethodFramebuffer = 3 };

// The method of a "Terrain Rendering Method" choice: "Software" 1, "Hardware/Copy" 2,
// "Hardware/Direct" 3, "Shaders/Copy" 2, "Shaders/Direct" 3.
int terrain_method_for_choice(int render_texture_choice);

// A decal as drawn: its record and its textures (or image, in the software method).
struct DecalDrawing {
    Decal decal;
    unsigned texture = 0, normal = 0, specular = 0;
    ChainImage image;
};

// One low-detail texture: the source image (shading or normals) at one texel per grid
// sample over a 384-cell block with a 64-cell border.
struct LowDetailTexture {
    unsigned tid = 0;
    int sample_x = 0, sample_z = 0; // grid sample of texel (0, 0): 384 * block - 64
    int width = 0, height = 0;      // texels, powers of two, at most 512
    // Samples changed since the last upload (inclusive), empty when x0 > x1.
    int dirty_x0 = 1, dirty_z0 = 1, dirty_x1 = 0, dirty_z1 = 0;
};

struct TerrainRender {
    int method = kMethodSoftware;
    int page_size = 128; // M
    bool shader_pages = false;
    bool mipmaps = true;
    bool vertex_arrays = true;
    bool subdivide_decals = false; // the driver mishandles large quads
    unsigned fbo = 0;

    TerrainLod lod;
    TerrainMesh mesh;
    TerrainCamera camera;
    PageSet pages;

    std::vector<std::uint8_t> normals; // S x S RGB with shader pages
    int low_side = 0;                  // V: low-detail textures per side
    std::vector<LowDetailTexture> low; // V x V, row by row
    int low_cursor = 0;

    std::vector<DecalDrawing> decals;
    DecalIndex decal_index;

    CpuComposeSource cpu;               // the software method's tiles and decal images
    std::vector<std::uint8_t> scratch;  // one page with its mip chain

    int frame_polygons = 0; // ground polygons of the last draw
    int composed_quads = 0; // tile and decal quads composed since the last draw
};

// The render state of t (null when none was set up).
TerrainRender *terrain_render_of(const Terrain &t);

// Creates the render state of a loaded terrain for a method (1..3; method 3 without
// framebuffer objects becomes 1, method 2 on a drawable smaller than the page a smaller
// page or method 1): page textures, low-detail textures, decal textures, tile images
// and the level-of-detail errors (a full rebuild). Logs the method in use. False for an
// empty terrain.
bool terrain_render_setup(Terrain &t, int method);
// Deletes every texture and the framebuffer object, and forgets the state.
void terrain_render_free(Terrain &t);

// Samples [i0, i1] x [j0, j1] changed height: their shading (and normals) are recomputed
// from the track's lighting and shadows, the low-detail textures and pages over them
// are marked for redrawing and the errors for rebuilding.
void terrain_changed(Terrain &t, int i0, int j0, int i1, int j1);

// Advances the incremental error rebuild (see render/terrain_lod.h); true when current.
bool terrain_lod_update(Terrain &t, int budget);
// Rebuilds and uploads at most `count` dirty low-detail textures, visiting them in turn
// from a circular cursor, and marks the pages over their changes dirty (methods 2, 3).
void terrain_lowdetail_refresh(Terrain &t, int count);

// The camera the next page update and draw use: position and view direction.
void terrain_set_camera(Terrain &t, const double position[3], const double direction[3]);
// Once per frame before drawing: on the first call composes every coarse page, then
// moves the windows to the camera and composes at most one page.
void terrain_pages_update(Terrain &t);
// Draws the ground for the camera (refinement, fans, the pages bound as they change),
// adds the ground polygons and composed quads to the render statistics and advances the
// frame counter. Leaves program slot 0 and unit 0 active without textures.
void terrain_draw(Terrain &t);
// Marks dirty every page over the world rectangle [x0, x1] x [z0, z1].
void terrain_mark_dirty(Terrain &t, float x0, float z0, float x1, float z1);

// The decals of the render state: add one (its textures loaded; false when it is not
// usable or its texture does not load), remove one (later ones renumbered), rebuild the
// index, and the decals over a world rectangle (index order). Each edit marks the pages
// under the decal dirty.
bool decal_index_add(Terrain &t, const Decal &decal);
void decal_index_remove(Terrain &t, int index);
void decal_index_rebuild(Terrain &t);
std::vector<int> decals_in_rect(const Terrain &t, float x0, float z0, float x1, float z1);

// The main loop's per-frame terrain work on the loaded terrain: the error rebuild with a
// budget of 8000 and one low-detail texture.
void terrain_frame();
