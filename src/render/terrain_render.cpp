/*
 * Ties the terrain's page bookkeeping, mesh and level-of-detail state to OpenGL. Setup picks a
 * composition method (CPU upload, copy from the drawable, or framebuffer objects), sizes the
 * pages, loads tile and decal textures and gives every page a placeholder texture. terrain_frame
 * spends fixed budgets on error rebuilding and low-detail textures. terrain_pages_update composes
 * the coarse pages once and then one clipmap page per call. terrain_draw refines and emits the
 * mesh, binds each fan's page by key and advances the page frame counter. Height edits and decal
 * changes mark pages or low-detail textures dirty. The render state hangs off Terrain::render, and
 * the other entry points skip their render work without it.
 */
#include "render/terrain_render.h"

#include "platform/log.h"
#include "platform/process.h"
#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/mipmap.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/terrain_gpu.h"
#include "render/textures.h"
#include "track/scenery.h"
#include "track/terrain_shading.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Work units of the error rebuild per frame, and low-detail textures rebuilt per frame.
constexpr int kLodBudgetPerFrame = 8000;
constexpr int kLowDetailPerFrame = 1;
// Smallest page a copy from the back buffer is worth (below it the CPU composes).
constexpr int kSmallestCopyPage = 32;

bool debug_on() {
    return process_flags().debug_level >= 1;
}

// Zero means no texture, so nothing is deleted. The field is reset to 0 afterwards, so a second
// call on it does nothing.
void delete_texture(unsigned &tid) {
    if (!tid) return;
    GLuint id = tid;
    gl.DeleteTextures(1, &id);
    render_texture_deleted(tid);
    tid = 0;
}

GroundLight ground_light_of(const TrackLighting &l) {
    GroundLight g;
    for (int c = 0; c < 3; ++c) {
        g.sun[c] = l.sun_vector[c];
        g.sun_color[c] = l.sun_color[c];
        g.ambient[c] = l.ambient[c];
    }
    return g;
}

// The normals image texel of sample k: x and z of the normal as 128 + 127 n, and the
// shadow factor as "shadows.pgm" holds it.
void normal_texel(const Terrain &t, int i, int j, std::uint8_t *out) {
    double n[3];
    terrain_sample_normal(t, i, j, n);
    // enc maps a component in -1..1 to 1..255, rounding to nearest; for example, 0.5 gives 128 +
    // lround(63.5) = 192.
    auto enc = [](double v) {
        return std::uint8_t(128 + std::clamp(int(std::lround(127.0 * v)), -127, 127));
    };
    std::size_t k = std::size_t(j) * t.side + i;
    out[0] = enc(n[0]);
    // Where no shadow sample exists for k, the green channel is 255.
    out[1] = std::uint8_t(255 - (k < t.shadows.size() ? t.shadows[k] : 0));
    out[2] = enc(n[2]);
}

// Takes an inclusive sample rectangle and clips it to the grid. It does nothing while normals is
// empty, and setup fills normals only when shader pages are on.
void normals_region(TerrainRender &r, const Terrain &t, int i0, int j0, int i1, int j1) {
    if (r.normals.empty()) return;
    i0 = std::max(i0, 0);
    j0 = std::max(j0, 0);
    i1 = std::min(i1, t.side - 1);
    j1 = std::min(j1, t.side - 1);
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i)
            normal_texel(t, i, j, &r.normals[(std::size_t(j) * t.side + i) * 3]);
}

// A page texture before its first composition: a checkerboard of the placeholder
// colours darkened by the level (normal pages flat and lit, specular pages without
// highlights), with its mip chain and the minification filter the method needs.
unsigned make_page_texture(const TerrainRender &r, int level, int kind) {
    // The checker squares are 64 texels at level 0, halving per level down to 2 at level 5, and 16
    // for coarse pages. factor scales each colour by (1530 - 255 L) / 6 over 255: 170/255 at level
    // 2 and 42/255 at level 5. Coarse pages get a factor of 0.
    const int m = r.page_size;
    std::vector<std::uint8_t> chain(mip_chain_bytes(m, m, 3));
    const int cell = level >= kCoarseLevel ? 16 : std::max(1, 64 >> level);
    const int factor = level >= kCoarseLevel ? 0 : (1530 - 255 * level) / 6;
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x) {
            std::uint8_t *p = &chain[(std::size_t(y) * m + x) * 3];
            if (kind == 1) {
                p[0] = 128;
                p[1] = 255;
                p[2] = 128;
            } else if (kind == 2) {
                p[0] = 0;
                p[1] = 255;
                p[2] = 255;
            } else {
                const std::uint8_t *c = kGroundPlaceholder[((x / cell) + (y / cell)) & 1];
                for (int k = 0; k < 3; ++k) p[k] = std::uint8_t(c[k] * factor / 255);
            }
        }
    mipmap_chain_build(chain.data(), m, m, 3, 0);
    unsigned tid = texture_create(chain.data(), m, m, 3, 0);
    if (!tid) return 0;
    gl.BindTexture(GL_TEXTURE_2D, tid);
    GLint filter = GL_NEAREST;
    // With the copy method, trilinear filtering is kept only when the driver can regenerate mip
    // levels automatically; otherwise the filter stays nearest.
    if (r.mipmaps) {
        filter = GL_LINEAR_MIPMAP_LINEAR;
        if (r.method == kMethodCopy) {
            if (render_caps().has_generate_mipmap)
                gl.TexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
            else
                filter = GL_NEAREST;
        }
    }
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    // The texture was bound through gl directly rather than render_bind_texture_unit, so the
    // render layer's record of bindings is dropped.
    render_forget_bindings();
    return tid;
}

PageTextures make_page(const TerrainRender &r, int level) {
    PageTextures p;
    p.colour = make_page_texture(r, level, 0);
    // Normal and specular pages exist only for the shader path; otherwise their ids stay 0.
    if (r.shader_pages) {
        p.normal = make_page_texture(r, level, 1);
        p.specular = make_page_texture(r, level, 2);
    }
    return p;
}

void free_page(PageTextures &p) {
    delete_texture(p.colour);
    delete_texture(p.normal);
    delete_texture(p.specular);
}

// The name of a decal's companion: the extension (from the last ".") replaced.
std::string companion_name(const std::string &name, const char *suffix) {
    // For example, "decals/arrow.png" with "_tnorm.png" gives "decals/arrow_tnorm.png". A name
    // whose only dot lies in a directory, as in "a.b/arrow", or with no dot at all gives the empty
    // string.
    std::size_t dot = name.rfind('.');
    std::size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return name.substr(0, dot) + suffix;
}

unsigned load_companion(const std::string &name, const char *png, const char *ppm) {
    // Tries the PNG companion, then the PPM one. An empty name means the decal's name has no
    // extension, so the loop stops at once.
    for (const char *suffix : {png, ppm}) {
        std::string c = companion_name(name, suffix);
        if (c.empty()) return 0;
        if (unsigned tid = texture_load(c.c_str())) return tid;
    }
    return 0;
}

// Loads a decal's textures for the method; false when its texture does not load.
bool load_decal(const TerrainRender &r, DecalDrawing &d) {
    const std::string &name = d.decal.texture;
    // The CPU method composes pages itself, so it keeps the decoded image instead of a texture.
    if (r.method == kMethodSoftware) {
        const std::uint8_t *px = nullptr;
        int w = 0, h = 0;
        if (!image_load(name.c_str(), &px, &w, &h)) return false;
        d.image = {px, w, h};
        return true;
    }
    d.texture = texture_load(name.c_str());
    if (!d.texture) return false;
    // A companion that does not load leaves its id at 0 without dropping the decal.
    if (r.shader_pages) {
        d.normal = load_companion(name, "_tnorm.png", "_tnorm.ppm");
        d.specular = load_companion(name, "_tspec.png", "_tspec.ppm");
    }
    return true;
}

// cpu.decals holds pointers into r.decals, so this must run after every push_back or erase on
// r.decals. Both CPU lists stay index-aligned with r.decals.
void refresh_cpu_decals(TerrainRender &r) {
    r.cpu.decals.clear();
    r.cpu.decal_images.clear();
    for (const DecalDrawing &d : r.decals) {
        r.cpu.decals.push_back(&d.decal);
        r.cpu.decal_images.push_back(d.image);
    }
}

// Index entries use positions in r.decals as decal ids.
void rebuild_index(TerrainRender &r) {
    std::vector<DecalBox> boxes;
    for (const DecalDrawing &d : r.decals) boxes.push_back(decal_bounds(d.decal));
    decal_index_fill(r.decal_index, boxes);
    refresh_cpu_decals(r);
}

// Cells of page `job` and where it starts.
void page_rect(const PageJob &job, int &cell_x, int &cell_z, int &cells) {
    // For example, level 2, row 3, col 5 gives 8 cells a side starting at cell (40, 24).
    cells = page_cells(job.level);
    cell_x = job.col * cells;
    cell_z = job.row * cells;
}

// Coarse pages are stored row by row. Clipmap pages resolve through their toroidal slot.
PageTextures &page_textures(TerrainRender &r, const PageJob &job) {
    if (job.level >= kCoarseLevel)
        return r.pages.coarse[std::size_t(job.row) * r.pages.coarse_side + job.col].tex;
    return r.pages.slots[page_slot_index(job.level, job.row, job.col)].tex;
}

std::vector<int> decals_over_page(const TerrainRender &r, const Terrain &t, int cell_x, int cell_z,
                                  int cells) {
    // Builds the page rectangle in world units: cell coordinates times t.spacing.
    DecalBox rect{float(cell_x * double(t.spacing)), float(cell_z * double(t.spacing)),
                  float((cell_x + cells) * double(t.spacing)),
                  float((cell_z + cells) * double(t.spacing))};
    std::vector<int> list = decal_index_query(r.decal_index, rect);
    // The bins are coarse: keep the decals whose own bounds meet the page.
    std::vector<int> out;
    // The bounds test is inclusive, so a decal that only touches a page edge is kept.
    for (int i : list) {
        DecalBox b = decal_bounds(r.decals[std::size_t(i)].decal);
        if (b.x1 >= rect.x0 && b.x0 <= rect.x1 && b.z1 >= rect.z0 && b.z0 <= rect.z1)
            out.push_back(i);
    }
    return out;
}

// Composes a page on the CPU and uploads it with its mip levels.
int compose_page_software(TerrainRender &r, const Terrain &t, const PageJob &job,
                          const PageTextures &tex) {
    int cell_x, cell_z, cells;
    page_rect(job, cell_x, cell_z, cells);
    const int m = r.page_size;
    // scratch is sized for the whole mip chain even when only level 0 is uploaded.
    r.scratch.resize(mip_chain_bytes(m, m, 3));
    std::vector<int> list = decals_over_page(r, t, cell_x, cell_z, cells);
    int quads = compose_page_cpu(r.cpu, cell_x, cell_z, cells, m, list, true, r.scratch.data());
    render_bind_texture_unit(0, tex.colour);
    // Without mipmaps only level 0 is uploaded. With them, the chain is built in place from the
    // composed level 0 and every level is sent.
    const int levels = r.mipmaps ? mip_level_count(m, m) : 1;
    if (r.mipmaps) mipmap_chain_build(r.scratch.data(), m, m, 3, 0);
    for (int l = 0; l < levels; ++l) {
        int w, h;
        mip_level_size(m, m, l, w, h);
        gl.TexSubImage2D(GL_TEXTURE_2D, l, 0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE,
                         r.scratch.data() + mip_level_offset(m, m, 3, l));
    }
    return quads;
}

void compose(TerrainRender &r, const Terrain &t, const PageJob &job) {
    PageTextures &tex = page_textures(r, job);
    int quads = r.method == kMethodSoftware ? compose_page_software(r, t, job, tex)
                                            : compose_page_gpu(r, t, job, tex);
    // Only positive counts are added to the decal statistic reported by terrain_draw.
    if (quads > 0) r.composed_quads += quads;
}

// The page a node is textured with: the finest valid clipmap page that covers it whole,
// else its coarse page.
FanPage choose_page(void *context, int level, int x, int z) {
    const TerrainRender &r = *static_cast<const TerrainRender *>(context);
    const PageSet &p = r.pages;
    const int n = p.n;
    // A node of level i is 2^(n-i+1) cells a side and a page of level l is 2^(l+1), so l = n -
    // level is the finest page as large as the node. Both are aligned to their own size, so that
    // page or any coarser one contains the node whole. For example, with n = 8, node level 6 at
    // (3, 5) is 8 cells from (24, 40), and the first page tried is level 2, row 5, col 3.
    const int node_cells = 2 << (n - level);
    const int x0 = x * node_cells, z0 = z * node_cells;
    for (int l = std::max(p.reduction, n - level); l < kClipLevels; ++l) {
        int row = z0 >> (l + 1), col = x0 >> (l + 1);
        if (page_valid(p, l, row, col)) {
            float cells = float(page_cells(l));
            // A clipmap page's key is its slot index, 0..95. Coarse keys follow from 96 in row
            // order, and textures_of_key inverts this.
            return {page_slot_index(l, row, col), float(col) * cells, float(row) * cells,
                    1.0f / cells};
        }
    }
    int row = std::min(z0 / kCoarsePageCells, p.coarse_side - 1);
    int col = std::min(x0 / kCoarsePageCells, p.coarse_side - 1);
    return {kClipLevels * kSlotsPerLevel + row * p.coarse_side + col,
            float(col * kCoarsePageCells), float(row * kCoarsePageCells),
            1.0f / kCoarsePageCells};
}

const PageTextures &textures_of_key(const TerrainRender &r, int key) {
    const int clip = kClipLevels * kSlotsPerLevel;
    if (key < clip) return r.pages.slots[key].tex;
    return r.pages.coarse[std::size_t(key - clip)].tex;
}

void bind_page(const TerrainRender &r, int key) {
    const PageTextures &tex = textures_of_key(r, key);
    // Normal and specular pages go to units 2 and 1 only with shader pages, and the colour page on
    // unit 0 is bound last.
    if (r.shader_pages) {
        render_bind_texture_unit(2, tex.specular);
        render_bind_texture_unit(1, tex.normal);
    }
    render_bind_texture_unit(0, tex.colour);
}

// The drawable's size as the last viewport set it.
void drawable_size(int &w, int &h) {
    // Only the width and height of the viewport are used.
    GLint vp[4] = {0, 0, 0, 0};
    gl.GetIntegerv(GL_VIEWPORT, vp);
    w = vp[2];
    h = vp[3];
}

} // namespace

// Choice 0 selects the CPU method, choices 1 and 3 select the copy method, and every other value
// selects framebuffer objects.
int terrain_method_for_choice(int choice) {
    switch (choice) {
    case 0: return kMethodSoftware;
    case 1: return kMethodCopy;
    case 3: return kMethodCopy;
    case 4: return kMethodFramebuffer;
    default: return kMethodFramebuffer;
    }
}

TerrainRender *terrain_render_of(const Terrain &t) {
    return static_cast<TerrainRender *>(t.render);
}

bool terrain_render_setup(Terrain &t, int method) {
    // Any previous render state is released first, so setup can run again on the same terrain.
    terrain_render_free(t);
    if (t.side <= 0 || !gl_api_loaded()) return false;
    auto *r = new TerrainRender;
    t.render = r;
    const RenderSettings &rs = render_settings();
    const RenderCaps &caps = render_caps();

    // The method: framebuffer objects only where the driver has them (else the CPU).
    method = std::clamp(method, int(kMethodSoftware), int(kMethodFramebuffer));
    if (method == kMethodFramebuffer) {
        GLuint fbo = 0;
        if (caps.has_fbo && gl.GenFramebuffersEXT) gl.GenFramebuffersEXT(1, &fbo);
        if (fbo)
            r->fbo = fbo;
        else
            method = kMethodSoftware;
    }
    // Pages default to 128 texels, and only framebuffer objects may keep a size above 256.
    int m = rs.ground_texture_size > 0 ? rs.ground_texture_size : 128;
    if (method != kMethodFramebuffer) m = std::min(m, 256);
    if (method == kMethodCopy) {
        // The copy takes the page from the drawable's corner: it must fit.
        int w, h;
        drawable_size(w, h);
        // fit becomes the largest power of two not above the drawable's smaller side. For example,
        // 800 x 600 gives 512 and leaves a 256 page alone, while 200 x 150 gives 128 and shrinks
        // the page to 128. A fit below 32 switches to the CPU method.
        int fit = 1;
        while (fit * 2 <= std::min(w, h)) fit *= 2;
        if (fit < m) {
            if (fit >= kSmallestCopyPage) {
                log_printf("Ground pages of %d texels for a drawable of %dx%d\n", fit, w, h);
                m = fit;
            } else {
                method = kMethodSoftware;
            }
        }
    }
    r->method = method;
    r->page_size = m;
    r->mipmaps = rs.ground_mipmaps;
    r->vertex_arrays = !rs.no_vertex_arrays;
    // Shader pages need dynamic lighting, a GPU method, at least three texture units (colour,
    // normal, specular) and both terrain shaders.
    r->shader_pages = rs.terrain_shaders && render_lighting().dynamic_lighting &&
                      method != kMethodSoftware && caps.texture_units >= 3 &&
                      shader_handle(kShaderTerrain) && shader_handle(kShaderTerrainNormals);
    if (caps.renderer.find("ATI Radeon X1270") != std::string::npos) {
        static bool logged = false;
        if (!logged) log_printf("Working around ATI Radeon X1270 bug\n");
        logged = true;
        r->subdivide_decals = true;
    }
    static const char *const kMessages[] = {
        "", "Terrain texture rendering with TexSubImage",
        "Terrain texture rendering with CopyTexSubImage",
        "Terrain texture rendering with framebuffer objects"};
    log_printf("%s\n", kMessages[method]);

    if (debug_on())
        log_printf("%lu bytes texture memory used before ground tiles loaded\n", texture_memory());
    // The tiles: their textures came with the surface types; the software method
    // composes from their images.
    r->cpu.terrain = &t;
    if (method != kMethodSoftware) {
        // Minified tiles stop at the level whose border is still a texel wide, so the
        // border never bleeds into the inner part.
        for (const TileType &tile : t.tiles) {
            if (!tile.texture) continue;
            GLint w = 0, h = 0;
            render_bind_texture_unit(0, unsigned(tile.texture));
            gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            // top ends at the last mip level whose smaller side is still at least
            // kTileMinLevelSide texels.
            int top = 0;
            while (std::min(w, h) >> (top + 1) >= kTileMinLevelSide) ++top;
            gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, top);
        }
        render_bind_texture_unit(0, 0);
    } else {
        for (const TileType &tile : t.tiles) {
            ChainImage img;
            const std::uint8_t *px = nullptr;
            int w = 0, h = 0;
            if (!tile.texture_path.empty() && image_load(tile.texture_path.c_str(), &px, &w, &h))
                img = {px, w, h};
            // An entry is pushed even when the image does not load, which keeps cpu.tiles
            // index-aligned with t.tiles.
            r->cpu.tiles.push_back(img);
        }
    }
    if (debug_on())
        log_printf("%lu bytes texture memory used after ground tiles loaded\n", texture_memory());

    if (r->shader_pages) {
        // Allocates three bytes per sample over the whole grid and fills them all at once.
        r->normals.assign(std::size_t(t.side) * t.side * 3, 0);
        normals_region(*r, t, 0, 0, t.side - 1, t.side - 1);
    }
    if (method != kMethodSoftware) {
        if (!low_detail_create(*r, t)) log_printf("Error creating low LOD textures\n");
        if (debug_on()) {
            log_printf("%lu bytes texture memory used after low detail ground textures\n",
                       texture_memory());
            log_printf("%dx%d low detail textures needed for %dx%d field\n", r->low_side,
                       r->low_side, t.side, t.side);
        }
    }

    // Decals: those that cannot be drawn or whose texture does not load are dropped.
    decal_index_clear(r->decal_index, t.extent);
    for (const Decal &d : t.decals) {
        if (!decal_usable(d, t.extent)) {
            log_printf("Decal '%.900s' at (%g, %g) is not on the ground: dropped\n",
                       d.texture.c_str(), double(d.x), double(d.z));
            continue;
        }
        DecalDrawing dd;
        dd.decal = d;
        if (!load_decal(*r, dd)) {
            log_printf("Decal texture '%.900s' does not load: dropped\n", d.texture.c_str());
            continue;
        }
        r->decals.push_back(dd);
    }
    rebuild_index(*r);

    // Pages: all invalid, the coarse ones never composed.
    pages_init(r->pages, t.size_exp, rs.ground_texture_reduction);
    // Every slot and coarse page gets placeholder textures up front, so a fan drawn before its
    // page is composed shows the checkerboard.
    for (int level = 0; level < kClipLevels; ++level)
        for (int k = 0; k < kSlotsPerLevel; ++k)
            r->pages.slots[level * kSlotsPerLevel + k].tex = make_page(*r, level);
    for (CoarsePage &c : r->pages.coarse) c.tex = make_page(*r, kCoarseLevel);

    lod_init(r->lod, t, rs.ground_lod_error);
    // The camera starts above the terrain's centre at its greatest height, looking straight down.
    double centre[3] = {t.extent * 0.5, double(t.max_height), t.extent * 0.5};
    double down[3] = {0, -1, 0};
    terrain_camera_set(r->camera, t.spacing, centre, down);
    return true;
}

void terrain_render_free(Terrain &t) {
    TerrainRender *r = terrain_render_of(t);
    if (!r) return;
    // Without a loaded GL API, textures and the framebuffer are not deleted; only the memory is
    // released.
    if (gl_api_loaded()) {
        for (PageSlot &s : r->pages.slots) free_page(s.tex);
        for (CoarsePage &c : r->pages.coarse) free_page(c.tex);
        low_detail_free(*r);
        if (r->fbo && gl.DeleteFramebuffersEXT) {
            GLuint fbo = r->fbo;
            gl.DeleteFramebuffersEXT(1, &fbo);
        }
    }
    delete r;
    t.render = nullptr;
}

void terrain_changed(Terrain &t, int i0, int j0, int i1, int j1) {
    if (t.side <= 0) return;
    // Shading is updated even when no render state exists.
    terrain_shade_region(t, ground_light_of(render_lighting()), i0, j0, i1, j1);
    TerrainRender *r = terrain_render_of(t);
    if (!r) return;
    // Shading and normals read the neighbours' heights: one sample more on each side.
    normals_region(*r, t, i0 - 1, j0 - 1, i1 + 1, j1 + 1);
    // The CPU method marks pages dirty directly, using sample indices as cell coordinates. The
    // other methods mark only their low-detail textures.
    if (r->method == kMethodSoftware)
        pages_mark_dirty(r->pages, i0 - 1, j0 - 1, i1 + 1, j1 + 1);
    else
        low_detail_mark(*r, i0 - 1, j0 - 1, i1 + 1, j1 + 1);
    // The error rebuild receives the unwidened region.
    lod_heights_changed(r->lod, i0, j0, i1, j1);
}

bool terrain_lod_update(Terrain &t, int budget) {
    TerrainRender *r = terrain_render_of(t);
    // A terrain without render state reports the update as finished.
    return r ? lod_update(r->lod, t, budget) : true;
}

void terrain_lowdetail_refresh(Terrain &t, int count) {
    TerrainRender *r = terrain_render_of(t);
    if (r && r->method != kMethodSoftware) low_detail_refresh(*r, t, count);
}

void terrain_set_camera(Terrain &t, const double position[3], const double direction[3]) {
    TerrainRender *r = terrain_render_of(t);
    if (r) terrain_camera_set(r->camera, t.spacing, position, direction);
}

void terrain_pages_update(Terrain &t) {
    TerrainRender *r = terrain_render_of(t);
    if (!r) return;
    // The first call composes, in one go, every coarse page still stamped -1, so the whole track
    // has a texture before any clipmap page. The flag is set before the loop.
    if (!r->pages.coarse_done) {
        r->pages.coarse_done = true;
        for (int row = 0; row < r->pages.coarse_side; ++row)
            for (int col = 0; col < r->pages.coarse_side; ++col) {
                PageJob job{kCoarseLevel, row, col};
                if (r->pages.coarse[std::size_t(row) * r->pages.coarse_side + col].stamp != -1)
                    continue;
                compose(*r, t, job);
                pages_job_done(r->pages, job);
            }
    }
    // Once the windows have followed the camera, at most one page is composed per call: the first
    // invalid window page, otherwise the oldest dirty one.
    pages_follow_camera(r->pages, r->camera.cell_x, r->camera.cell_z);
    PageJob job;
    if (pages_next_job(r->pages, job)) {
        compose(*r, t, job);
        pages_job_done(r->pages, job);
    }
}

void terrain_draw(Terrain &t) {
    TerrainRender *r = terrain_render_of(t);
    if (!r) return;
    // The mesh is rebuilt every draw from the current errors and camera, with camera-plane culling
    // on.
    mesh_refine(r->mesh, t, lod_errors(r->lod), r->camera);
    mesh_emit(r->mesh, t, r->camera, true, choose_page, r);
    const TerrainMesh &mesh = r->mesh;

    gl.Disable(GL_BLEND);
    gl.Color4f(1, 1, 1, 1);
    if (r->shader_pages) {
        // The page holds the surface colour; the program lights it with the sun and
        // ambient of light 0 (a white material, so the light's colours are the ones baked).
        static const float kWhite[4] = {1, 1, 1, 1};
        gl.PushAttrib(GL_LIGHTING_BIT);
        gl.Materialfv(GL_FRONT_AND_BACK, GL_AMBIENT, kWhite);
        gl.Materialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, kWhite);
        shader_use(kShaderTerrain);
        for (int unit : {2, 1}) {
            render_bind_texture_unit(unit, 0);
            gl.Enable(GL_TEXTURE_2D);
        }
    }
    render_bind_texture_unit(0, 0);
    gl.Enable(GL_TEXTURE_2D);
    // GL_DECAL makes the RGB page colour replace the fragment colour on unit 0; GL_MODULATE is
    // restored after drawing.
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);

    // bound starts at -1, which no key uses, so the first fan always binds its page. Consecutive
    // fans with the same key skip the rebind.
    int bound = -1;
    // Vertex arrays point straight into the mesh's vertex list. Without them, each fan is sent
    // vertex by vertex between Begin and End.
    if (r->vertex_arrays && !mesh.vertices.empty()) {
        gl.EnableClientState(GL_VERTEX_ARRAY);
        gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.VertexPointer(3, GL_FLOAT, sizeof(TerrainVertex), &mesh.vertices[0].x);
        gl.TexCoordPointer(2, GL_FLOAT, sizeof(TerrainVertex), &mesh.vertices[0].s);
        for (const TerrainFan &f : mesh.fans) {
            if (f.key != bound) {
                bind_page(*r, f.key);
                bound = f.key;
            }
            gl.DrawArrays(GL_TRIANGLE_FAN, f.first, f.count);
        }
        gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.DisableClientState(GL_VERTEX_ARRAY);
    } else {
        for (const TerrainFan &f : mesh.fans) {
            if (f.key != bound) {
                bind_page(*r, f.key);
                bound = f.key;
            }
            gl.Begin(GL_TRIANGLE_FAN);
            for (int k = f.first; k < f.first + f.count; ++k) {
                const TerrainVertex &v = mesh.vertices[std::size_t(k)];
                gl.TexCoord2f(v.s, v.t);
                gl.Vertex3f(v.x, v.y, v.z);
            }
            gl.End();
        }
    }

    if (r->shader_pages) {
        for (int unit : {2, 1}) {
            render_bind_texture_unit(unit, 0);
            gl.Disable(GL_TEXTURE_2D);
        }
        shader_use(0);
        gl.PopAttrib();
    }
    render_bind_texture_unit(0, 0);
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl.Disable(GL_TEXTURE_2D);

    // Records this frame's ground polygons and the decal quads composed since the last draw; the
    // quad count is then reset.
    r->frame_polygons = mesh.ground_polygons;
    RenderStats &stats = render_stats();
    stats.ground_polygons += mesh.ground_polygons;
    stats.decals += r->composed_quads;
    r->composed_quads = 0;
    // Advancing the frame here gives dirty marks made after this draw the next frame's stamp.
    pages_next_frame(r->pages);
}

void terrain_mark_dirty(Terrain &t, float x0, float z0, float x1, float z1) {
    TerrainRender *r = terrain_render_of(t);
    // A non-positive or NaN spacing is rejected, since world units are divided by it to get cells.
    if (!r || !(t.spacing > 0)) return;
    pages_mark_dirty(r->pages, x0 / t.spacing, z0 / t.spacing, x1 / t.spacing, z1 / t.spacing);
}

bool decal_index_add(Terrain &t, const Decal &decal) {
    TerrainRender *r = terrain_render_of(t);
    if (!r || !decal_usable(decal, t.extent)) return false;
    DecalDrawing dd;
    dd.decal = decal;
    if (!load_decal(*r, dd)) return false;
    // The new decal takes the last position, which is also its id in the index. The CPU lists are
    // refreshed because push_back may reallocate r.decals.
    r->decals.push_back(dd);
    DecalBox b = decal_bounds(decal);
    decal_index_insert(r->decal_index, int(r->decals.size()) - 1, b);
    refresh_cpu_decals(*r);
    terrain_mark_dirty(t, b.x0, b.z0, b.x1, b.z1);
    return true;
}

void decal_index_remove(Terrain &t, int index) {
    TerrainRender *r = terrain_render_of(t);
    if (!r || index < 0 || index >= int(r->decals.size())) return;
    // The bounds are read before the erase so the area the decal covered can be marked dirty.
    DecalBox b = decal_bounds(r->decals[std::size_t(index)].decal);
    r->decals.erase(r->decals.begin() + index);
    decal_index_erase(r->decal_index, index);
    refresh_cpu_decals(*r);
    terrain_mark_dirty(t, b.x0, b.z0, b.x1, b.z1);
}

void decal_index_rebuild(Terrain &t) {
    TerrainRender *r = terrain_render_of(t);
    if (!r) return;
    rebuild_index(*r);
    // Marks the whole terrain dirty, in world units.
    terrain_mark_dirty(t, 0, 0, t.extent, t.extent);
}

std::vector<int> decals_in_rect(const Terrain &t, float x0, float z0, float x1, float z1) {
    const TerrainRender *r = terrain_render_of(t);
    if (!r) return {};
    // Returns the index's candidates without the exact bounds test that decals_over_page applies.
    return decal_index_query(r->decal_index, DecalBox{x0, z0, x1, z1});
}

void terrain_frame() {
    Terrain &t = terrain();
    terrain_lod_update(t, kLodBudgetPerFrame);
    terrain_lowdetail_refresh(t, kLowDetailPerFrame);
}
