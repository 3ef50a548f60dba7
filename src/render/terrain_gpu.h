// The OpenGL side of the ground pages for methods 2 and 3: the low-detail textures that
// carry the shading (or the normals) to the GPU, and composing a page by drawing into it
// (through a framebuffer object or the back buffer). Used by render/terrain_render.cpp.
#pragma once
#include "render/terrain_render.h"

// Creates the V x V low-detail textures from the source image (normals with shader
// pages, else shading). False when the table cannot be made.
bool low_detail_create(TerrainRender &r, const Terrain &t);
// Deletes them.
void low_detail_free(TerrainRender &r);
// Notes that samples [i0, i1] x [j0, j1] of the source image changed.
void low_detail_mark(TerrainRender &r, int i0, int j0, int i1, int j1);
// Rebuilds and uploads at most count dirty textures from the cursor on; marks the pages
// over their changes dirty. Returns how many were rebuilt.
int low_detail_refresh(TerrainRender &r, const Terrain &t, int count);
// The texture whose 384-cell block holds cell (x, z), or null.
const LowDetailTexture *low_detail_for(const TerrainRender &r, int cell_x, int cell_z);

// Composes one page by drawing: tiles, decals, and the shading (or the normal and
// specular pages). Returns the number of quads drawn; -1 when the framebuffer was
// incomplete ("Framebuffer error %x", the page stays as it was).
int compose_page_gpu(TerrainRender &r, const Terrain &t, const PageJob &job,
                     const PageTextures &tex);
