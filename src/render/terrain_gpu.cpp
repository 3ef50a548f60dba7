/*
 * Composes ground pages with GL by drawing into a page-sized square of the viewport: tile quads,
 * then decal quads blended by alpha, then either the low-detail shading multiplied in or, with
 * shader pages, separate normal and specular pages. Low-detail textures each cover a 384-cell
 * block of the grid plus a border and hold the shading or, with shader pages, the normals.
 * low_detail_mark records dirty sample rectangles. low_detail_refresh uploads a few of them per
 * call and marks the overlapping pages dirty. compose_page_gpu saves and restores state around its
 * passes and then forgets the cached bindings.
 */
#include "render/terrain_gpu.h"

#include "platform/log.h"
#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/mipmap.h"
#include "render/shaders.h"
#include "render/textures.h"

#include <algorithm>
#include <cmath>

namespace {

// A low-detail texture's block: 384 cells, with a border of 64 on each side, at most
// 512 texels.
constexpr int kBlockCells = 384;
constexpr int kBlockBorder = 64;
// 512 is exactly a block plus both borders: 384 + 2 * 64.
constexpr int kLowDetailMax = 512;

const std::vector<std::uint8_t> &source_image(const TerrainRender &r, const Terrain &t) {
    // Both sources are side x side RGB images; the size check is left to the callers.
    return r.shader_pages ? r.normals : t.shading;
}

// Texels [x0, x1] x [z0, z1] of a low-detail texture from the source image (samples
// clamped to the grid), row by row.
void fill_texels(const LowDetailTexture &low, const Terrain &t,
                 const std::vector<std::uint8_t> &src, int x0, int z0, int x1, int z1,
                 std::vector<std::uint8_t> &out) {
    // Samples are clamped, so with sample_x = -64 the first 64 texels all copy sample 0 of their
    // row.
    const int w = x1 - x0 + 1, h = z1 - z0 + 1, side = t.side;
    out.resize(std::size_t(w) * h * 3);
    for (int l = 0; l < h; ++l) {
        int j = std::clamp(low.sample_z + z0 + l, 0, side - 1);
        for (int k = 0; k < w; ++k) {
            int i = std::clamp(low.sample_x + x0 + k, 0, side - 1);
            const std::uint8_t *s = &src[(std::size_t(j) * side + i) * 3];
            std::uint8_t *d = &out[(std::size_t(l) * w + k) * 3];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
}

// The texel range of a texture a sample range touches (clamped samples repeat the
// border samples across the texels beyond the grid). False when it touches none.
bool texel_range(int sample0, int sample1, int origin, int size, int side, int &t0, int &t1) {
    // E.g. dirty samples 0..10, origin -64, size 512: t0 = 64 becomes 0 because sample 0 is
    // repeated in texels 0..63, and t1 = 74.
    t0 = sample0 - origin;
    t1 = sample1 - origin;
    if (sample0 <= 0) t0 = 0;            // texels left of the grid repeat sample 0
    if (sample1 >= side - 1) t1 = size - 1; // and right of it the last sample
    t0 = std::max(t0, 0);
    t1 = std::min(t1, size - 1);
    return t0 <= t1;
}

// The rectangle of a page in the viewport's coordinates: quads at z = -1 span x, y in
// [-1, 1] under the compose projection.
struct PageFrame {
    double cell_x, cell_z, cells, spacing;
    // E.g. cell_x 128, cells 64, spacing 2: world x 256 is cell 128, giving -1, and world x 384 is
    // cell 192, giving 1.
    double x(double world_x) const { return (world_x / spacing - cell_x) / cells * 2.0 - 1.0; }
    double y(double world_z) const { return (world_z / spacing - cell_z) / cells * 2.0 - 1.0; }
};

void quad(double x0, double y0, double x1, double y1, double s0, double t0, double s1, double t1) {
    gl.TexCoord2f(float(s0), float(t0));
    gl.Vertex3f(float(x0), float(y0), -1);
    gl.TexCoord2f(float(s1), float(t0));
    gl.Vertex3f(float(x1), float(y0), -1);
    gl.TexCoord2f(float(s1), float(t1));
    gl.Vertex3f(float(x1), float(y1), -1);
    gl.TexCoord2f(float(s0), float(t1));
    gl.Vertex3f(float(x0), float(y1), -1);
}

// A decal's rectangle, as a grid of sub-quads where the driver needs them.
void decal_quads(const TerrainRender &r, const Decal &d, const PageFrame &f) {
    // Texture coordinates run 0..1 across the whole decal. The sub-quad positions are interpolated
    // bilinearly between the four projected corners, so the k x k grid tiles the rotated rectangle
    // exactly.
    const int k = decal_subdivisions(d.size, r.subdivide_decals);
    double c[4][2]; // corners at (s, t) = (0, 0), (1, 0), (0, 1), (1, 1)
    for (int i = 0; i < 4; ++i) {
        double wx, wz;
        decal_corner(d, i & 1, i >> 1, wx, wz);
        c[i][0] = f.x(wx);
        c[i][1] = f.y(wz);
    }
    auto at = [&](double s, double t, int axis) {
        double a = c[0][axis] + (c[1][axis] - c[0][axis]) * s;
        double b = c[2][axis] + (c[3][axis] - c[2][axis]) * s;
        return a + (b - a) * t;
    };
    gl.Begin(GL_QUADS);
    for (int v = 0; v < k; ++v)
        for (int u = 0; u < k; ++u) {
            double s0 = double(u) / k, s1 = double(u + 1) / k;
            double t0 = double(v) / k, t1 = double(v + 1) / k;
            const double st[4][2] = {{s0, t0}, {s1, t0}, {s1, t1}, {s0, t1}};
            for (const auto &p : st) {
                gl.TexCoord2f(float(p[0]), float(p[1]));
                gl.Vertex3f(float(at(p[0], p[1], 0)), float(at(p[0], p[1], 1)), -1);
            }
        }
    gl.End();
}

std::vector<int> page_decals(const TerrainRender &r, const PageFrame &f) {
    // The bin query only narrows the candidates; the bounds test keeps the decals whose box meets
    // the page's world rectangle. Its numbers index r.decals, so the index must be filled in that
    // order.
    DecalBox rect{float(f.cell_x * f.spacing), float(f.cell_z * f.spacing),
                  float((f.cell_x + f.cells) * f.spacing), float((f.cell_z + f.cells) * f.spacing)};
    std::vector<int> out;
    for (int i : decal_index_query(r.decal_index, rect)) {
        DecalBox b = decal_bounds(r.decals[std::size_t(i)].decal);
        if (b.x1 >= rect.x0 && b.x0 <= rect.x1 && b.z1 >= rect.z0 && b.z0 <= rect.z1)
            out.push_back(i);
    }
    return out;
}

// Draws the decals' textures of one kind (0 colour, 1 normal, 2 specular) blended by
// their alpha. Returns how many were drawn.
int draw_decals(const TerrainRender &r, const std::vector<int> &list, const PageFrame &f,
                int kind) {
    int drawn = 0;
    for (int i : list) {
        const DecalDrawing &d = r.decals[std::size_t(i)];
        // A decal without a texture of this kind is skipped and not counted.
        unsigned tid = kind == 0 ? d.texture : kind == 1 ? d.normal : d.specular;
        if (!tid) continue;
        render_bind_texture_unit(0, tid);
        decal_quads(r, d.decal, f);
        ++drawn;
    }
    return drawn;
}

// A quad over the whole page with the low-detail texture's texels at the grid samples.
void low_detail_quad(const LowDetailTexture &low, const PageFrame &f) {
    // Texel i holds sample sample_x + i at s = (i + 0.5) / width, so the page's first cell maps
    // there; e.g. sample_x -64, width 512, cell_x 0 gives s0 = 64.5 / 512.
    double s0 = (f.cell_x - low.sample_x + 0.5) / low.width;
    double s1 = (f.cell_x + f.cells - low.sample_x + 0.5) / low.width;
    double t0 = (f.cell_z - low.sample_z + 0.5) / low.height;
    double t1 = (f.cell_z + f.cells - low.sample_z + 0.5) / low.height;
    gl.Begin(GL_QUADS);
    quad(-1, -1, 1, 1, s0, t0, s1, t1);
    gl.End();
}

// Draws the tiles of the page's tilemap entries, grouped by tile. Returns the entries drawn.
int draw_tiles(const Terrain &t, const PageFrame &f) {
    const int entries = 1 << t.size_exp;
    // Tilemap entries are 2 cells wide; e.g. 64 cells give 32 entries per side, each a quad 2 / 32
    // = 0.0625 viewport units wide.
    const int count = std::max(1, int(f.cells) / 2);
    const int e0x = int(f.cell_x) / 2, e0z = int(f.cell_z) / 2;
    const int tile_count = int(t.tiles.size());
    const int ex1 = std::min(e0x + count, entries), ez1 = std::min(e0z + count, entries);
    if (ex1 <= e0x || ez1 <= e0z) return 0;
    const double step = 2.0 / count;
    auto entry_tile = [&](int ex, int ez) {
        int tile = t.tilemap[std::size_t(ez) * entries + ex];
        // Out-of-range tiles fall to the last surface type; with no surface types the result is
        // -1.
        return std::min(tile, tile_count - 1); // -1 without surface types
    };
    // The tiles this page uses, each drawn in one batch.
    std::vector<bool> used(std::size_t(std::max(tile_count, 0)) + 1, false);
    for (int ez = e0z; ez < ez1; ++ez)
        for (int ex = e0x; ex < ex1; ++ex) used[std::size_t(entry_tile(ex, ez) + 1)] = true;
    for (int k = -1; k < tile_count; ++k) {
        if (!used[std::size_t(k + 1)]) continue;
        unsigned tid = k >= 0 ? unsigned(t.tiles[std::size_t(k)].texture) : 0;
        if (tid) {
            gl.Enable(GL_TEXTURE_2D);
            render_bind_texture_unit(0, tid);
            gl.Color4f(1, 1, 1, 1);
        } else {
            // No tile texture: the placeholder colour.
            gl.Disable(GL_TEXTURE_2D);
            gl.Color4ub(kGroundPlaceholder[0][0], kGroundPlaceholder[0][1],
                        kGroundPlaceholder[0][2], 255);
        }
        gl.Begin(GL_QUADS);
        for (int ez = e0z; ez < ez1; ++ez)
            for (int ex = e0x; ex < ex1; ++ex) {
                if (entry_tile(ex, ez) != k) continue;
                double x0 = -1 + (ex - e0x) * step, y0 = -1 + (ez - e0z) * step;
                // Only the inner 7/8 of each tile texture is shown, so its 1/16 border never
                // reaches the page.
                quad(x0, y0, x0 + step, y0 + step, 0.0625, 0.0625, 0.9375, 0.9375);
            }
        gl.End();
    }
    // Texturing and white are restored for the decal pass that follows.
    gl.Enable(GL_TEXTURE_2D);
    gl.Color4f(1, 1, 1, 1);
    return (ex1 - e0x) * (ez1 - e0z);
}

// Makes `target` the page the next drawing goes to (method 3); false when the
// framebuffer is incomplete.
bool bind_target(const TerrainRender &r, unsigned target) {
    if (r.method != kMethodFramebuffer) return true;
    gl.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, r.fbo);
    gl.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, target,
                               0);
    GLenum status = gl.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    // The framebuffer is unbound so nothing is drawn into the incomplete one; the caller then
    // skips the remaining passes.
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
        log_printf("Framebuffer error %x\n", unsigned(status));
        gl.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        return false;
    }
    return true;
}

// After a pass: method 2 copies the drawn corner into the page.
void finish_target(const TerrainRender &r, unsigned target) {
    if (r.method == kMethodCopy) {
        render_bind_texture_unit(0, target);
        // Copies the page_size square at the origin of the current read buffer into level 0 of the
        // page.
        gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, r.page_size, r.page_size);
    }
}

} // namespace

bool low_detail_create(TerrainRender &r, const Terrain &t) {
    low_detail_free(r);
    // v is about cells / 384 rounded up: e.g. size_exp 9 gives 1024 cells, (8 + 2) / 3 = 3 blocks,
    // covering 1152 cells.
    const int cells = 2 << t.size_exp;
    const int v = std::max(1, (cells / 128 + 2) / 3);
    r.low_side = v;
    r.low.assign(std::size_t(v) * v, LowDetailTexture());
    const std::vector<std::uint8_t> &src = source_image(r, t);
    // On a short source the v * v entries stay with texture 0 and false is returned.
    if (src.size() < std::size_t(t.side) * t.side * 3) return false;
    std::vector<std::uint8_t> pixels;
    bool ok = true;
    for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) {
            LowDetailTexture &low = r.low[std::size_t(b) * v + a];
            low.sample_x = kBlockCells * a - kBlockBorder;
            low.sample_z = kBlockCells * b - kBlockBorder;
            // E.g. side 129 and sample_x -64: 193 rounds up to 256; larger grids stop at 512.
            low.width = std::min(kLowDetailMax, next_power_of_two(t.side - low.sample_x));
            low.height = std::min(kLowDetailMax, next_power_of_two(t.side - low.sample_z));
            fill_texels(low, t, src, 0, 0, low.width - 1, low.height - 1, pixels);
            low.tid = texture_create(pixels.data(), low.width, low.height, 3, kTextureSingleLevel);
            // A failed texture makes the result false, but the textures already created are kept.
            ok = ok && low.tid != 0;
        }
    return ok;
}

void low_detail_free(TerrainRender &r) {
    for (LowDetailTexture &low : r.low) {
        if (!low.tid) continue;
        GLuint id = low.tid;
        gl.DeleteTextures(1, &id);
        // The binding cache is told, so a reused id is not taken for still bound.
        render_texture_deleted(low.tid);
    }
    r.low.clear();
    r.low_side = 0;
    r.low_cursor = 0;
}

void low_detail_mark(TerrainRender &r, int i0, int j0, int i1, int j1) {
    for (LowDetailTexture &low : r.low) {
        int x0 = std::max(i0, low.sample_x), x1 = std::min(i1, low.sample_x + low.width - 1);
        int z0 = std::max(j0, low.sample_z), z1 = std::min(j1, low.sample_z + low.height - 1);
        // A change at the grid's border also shows in the texels that repeat it.
        if (i0 <= 0) x0 = std::min(x0, std::max(0, low.sample_x));
        if (j0 <= 0) z0 = std::min(z0, std::max(0, low.sample_z));
        if (x0 > x1 || z0 > z1) continue;
        // An empty rectangle (x0 > x1) is replaced outright; otherwise the union's bounding box
        // grows.
        if (low.dirty_x0 > low.dirty_x1) {
            low.dirty_x0 = x0;
            low.dirty_z0 = z0;
            low.dirty_x1 = x1;
            low.dirty_z1 = z1;
        } else {
            low.dirty_x0 = std::min(low.dirty_x0, x0);
            low.dirty_z0 = std::min(low.dirty_z0, z0);
            low.dirty_x1 = std::max(low.dirty_x1, x1);
            low.dirty_z1 = std::max(low.dirty_z1, z1);
        }
    }
}

int low_detail_refresh(TerrainRender &r, const Terrain &t, int count) {
    const int total = int(r.low.size());
    if (total == 0) return 0;
    const std::vector<std::uint8_t> &src = source_image(r, t);
    std::vector<std::uint8_t> pixels;
    int rebuilt = 0;
    // Visits at most every texture once, from the cursor kept between calls, rebuilding at most
    // count dirty ones, so repeated calls spread the uploads round-robin.
    for (int visited = 0; visited < total && rebuilt < count; ++visited) {
        LowDetailTexture &low = r.low[std::size_t(r.low_cursor)];
        r.low_cursor = (r.low_cursor + 1) % total;
        if (low.dirty_x0 > low.dirty_x1) continue;
        int x0, x1, z0, z1;
        bool any = texel_range(low.dirty_x0, low.dirty_x1, low.sample_x, low.width, t.side, x0, x1) &&
                   texel_range(low.dirty_z0, low.dirty_z1, low.sample_z, low.height, t.side, z0, z1);
        if (any && low.tid) {
            fill_texels(low, t, src, x0, z0, x1, z1, pixels);
            render_bind_texture_unit(0, low.tid);
            gl.TexSubImage2D(GL_TEXTURE_2D, 0, x0, z0, x1 - x0 + 1, z1 - z0 + 1, GL_RGB,
                             GL_UNSIGNED_BYTE, pixels.data());
        }
        // The pages are marked with the sample rectangle even when no texel was uploaded, and the
        // rectangle is reset to empty (1 > 0).
        pages_mark_dirty(r.pages, low.dirty_x0, low.dirty_z0, low.dirty_x1, low.dirty_z1);
        low.dirty_x0 = 1;
        low.dirty_x1 = 0;
        ++rebuilt;
    }
    return rebuilt;
}

const LowDetailTexture *low_detail_for(const TerrainRender &r, int cell_x, int cell_z) {
    if (r.low_side <= 0) return nullptr;
    // The block is chosen by the page's first cell, clamped into the grid of blocks.
    int a = std::clamp(cell_x / kBlockCells, 0, r.low_side - 1);
    int b = std::clamp(cell_z / kBlockCells, 0, r.low_side - 1);
    return &r.low[std::size_t(b) * r.low_side + a];
}

int compose_page_gpu(TerrainRender &r, const Terrain &t, const PageJob &job,
                     const PageTextures &tex) {
    const int cells = page_cells(job.level);
    const int cell_x = job.col * cells, cell_z = job.row * cells;
    const int m = r.page_size;
    const PageFrame f{double(cell_x), double(cell_z), double(cells), double(t.spacing)};
    const LowDetailTexture *low = low_detail_for(r, cell_x, cell_z);
    const std::vector<int> list = page_decals(r, f);

    // Attributes and both matrices are pushed, while unit 0's texture matrix is loaded with
    // identity without being saved.
    gl.PushAttrib(GL_ALL_ATTRIB_BITS);
    gl.MatrixMode(GL_PROJECTION);
    gl.PushMatrix();
    gl.LoadIdentity();
    // At distance 1 this frustum spans [-1, 1], so quads at z = -1 with x, y in [-1, 1] fill the
    // viewport.
    gl.Frustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2);
    gl.MatrixMode(GL_MODELVIEW);
    gl.PushMatrix();
    gl.LoadIdentity();
    render_bind_texture_unit(0, 0);
    gl.MatrixMode(GL_TEXTURE);
    gl.LoadIdentity();
    gl.MatrixMode(GL_MODELVIEW);
    shader_use(0);
    gl.Disable(GL_DEPTH_TEST);
    gl.DepthMask(GL_FALSE);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_FOG);
    gl.Disable(GL_ALPHA_TEST);
    gl.Disable(GL_BLEND);
    // The scissor limits the clear and all drawing to the m x m page square at the origin.
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(0, 0, m, m);
    gl.Viewport(0, 0, m, m);
    gl.Enable(GL_TEXTURE_2D);

    int quads = 0;
    bool complete = true;
    // Colour page: tiles, decals, and without shader pages twice the shading.
    if ((complete = bind_target(r, tex.colour))) {
        gl.ClearColor(0, 0, 0, 0);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        // GL_DECAL shows the tile texture's colour unchanged; placeholder quads, drawn without
        // texturing, keep their vertex colour.
        gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
        quads += draw_tiles(t, f);
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // GL_MODULATE keeps the decal texture's alpha, which drives the blend.
        gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        quads += draw_decals(r, list, f, 0);
        if (!r.shader_pages && low && low->tid) {
            // src * dst + dst * src = 2 * src * dst: shading of 128 leaves the colour as it is,
            // and e.g. dst 100 with src 191 becomes about 150.
            gl.BlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
            gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            render_bind_texture_unit(0, low->tid);
            low_detail_quad(*low, f);
        }
        gl.Disable(GL_BLEND);
        finish_target(r, tex.colour);
    }
    // Normal page: the ground's normals, then each decal's normals re-expressed on them.
    if (complete && r.shader_pages && tex.normal && (complete = bind_target(r, tex.normal))) {
        gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
        if (low && low->tid) {
            render_bind_texture_unit(0, low->tid);
            low_detail_quad(*low, f);
            // Unit 1 holds the same texture; texture matrix 1 maps the quads' positions
            // onto it for the program.
            render_bind_texture_unit(1, low->tid);
            // At x = -1 this gives s = (cell_x - sample_x + 0.5) / width, the s0 of
            // low_detail_quad, and it runs to s1 at x = 1; t likewise.
            const float sx = float(f.cells / (2.0 * low->width));
            const float sz = float(f.cells / (2.0 * low->height));
            const float m1[16] = {sx, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1, 0,
                                  float((f.cells * 0.5 + f.cell_x - low->sample_x + 0.5) / low->width),
                                  float((f.cells * 0.5 + f.cell_z - low->sample_z + 0.5) / low->height),
                                  0, 1};
            gl.MatrixMode(GL_TEXTURE);
            gl.LoadMatrixf(m1);
            gl.MatrixMode(GL_MODELVIEW);
            // Unit 0 is cleared so draw_decals binds each decal's normal texture there.
            render_bind_texture_unit(0, 0);
            gl.Enable(GL_BLEND);
            gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            shader_use(kShaderTerrainNormals);
            draw_decals(r, list, f, 1);
            shader_use(0);
            gl.Disable(GL_BLEND);
            render_bind_texture_unit(1, 0);
            gl.MatrixMode(GL_TEXTURE);
            gl.LoadIdentity();
            gl.MatrixMode(GL_MODELVIEW);
        }
        finish_target(r, tex.normal);
    }
    // Specular page: no highlights (exponent 1 x 128 + 0.125), then the decals'.
    if (complete && r.shader_pages && tex.specular && (complete = bind_target(r, tex.specular))) {
        // Without texturing the quad takes the flat colour over the whole page.
        gl.Disable(GL_TEXTURE_2D);
        gl.Color4f(0, 1, 1, 1);
        gl.Begin(GL_QUADS);
        quad(-1, -1, 1, 1, 0, 0, 1, 1);
        gl.End();
        gl.Color4f(1, 1, 1, 1);
        gl.Enable(GL_TEXTURE_2D);
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        draw_decals(r, list, f, 2);
        gl.Disable(GL_BLEND);
        finish_target(r, tex.specular);
    }
    // Mipmaps are built only with the framebuffer, after unbinding it, and only when every pass
    // completed.
    if (r.method == kMethodFramebuffer) {
        gl.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        if (complete && r.mipmaps && gl.GenerateMipmapEXT) {
            for (unsigned tid : {tex.colour, tex.normal, tex.specular}) {
                if (!tid) continue;
                render_bind_texture_unit(0, tid);
                gl.GenerateMipmapEXT(GL_TEXTURE_2D);
            }
        }
    }

    render_bind_texture_unit(0, 0);
    gl.MatrixMode(GL_PROJECTION);
    gl.PopMatrix();
    gl.MatrixMode(GL_MODELVIEW);
    gl.PopMatrix();
    gl.PopAttrib();
    // PopAttrib restores texture bindings that the binding cache did not see, so the cache is
    // dropped.
    render_forget_bindings();
    // The count is the tile entries plus the colour decals drawn; normal and specular decals are
    // not counted.
    return complete ? quads : -1;
}
