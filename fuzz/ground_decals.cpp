// Fuzzes the ground's decal handling with hostile records (as a "decals" file may hold
// them): every 20 bytes are one decal (x, z, angle, size and aspect as floats). Usable
// decals go into the spatial index; some are removed again; the index is queried; two
// pages are composed in software with them; and the page bookkeeping is marked dirty
// over their bounds. Nothing may crash, read out of range or overflow.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/mipmap.h"
#include "render/terrain_compose.h"
#include "render/terrain_decals.h"
#include "render/terrain_pages.h"
#include "track/terrain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Terrain t;
    static std::vector<std::uint8_t> image;
    if (t.side == 0) {
        terrain_init_flat(t, 4, 2.0f, 0.0f);
        image.assign(mip_chain_bytes(8, 4, 4), 200);
    }
    std::vector<Decal> decals;
    for (std::size_t at = 0; at + 20 <= size && decals.size() < 64; at += 20) {
        float v[5];
        std::memcpy(v, data + at, sizeof v);
        decals.push_back({v[0], v[1], v[2], v[3], v[4], "d"});
    }
    DecalIndex index;
    decal_index_clear(index, t.extent);
    CpuComposeSource src;
    src.terrain = &t;
    PageSet pages;
    pages_init(pages, t.size_exp, 0);
    pages_follow_camera(pages, 10, 10);
    for (const Decal &d : decals) {
        if (!decal_usable(d, t.extent)) continue;
        DecalBox b = decal_bounds(d);
        decal_index_insert(index, int(src.decals.size()), b);
        src.decals.push_back(&d);
        src.decal_images.push_back({image.data(), 8, 4});
        pages_mark_dirty(pages, b.x0 / t.spacing, b.z0 / t.spacing, b.x1 / t.spacing,
                         b.z1 / t.spacing);
    }
    std::vector<int> all = decal_index_query(index, {0, 0, t.extent, t.extent});
    for (int i : all)
        if (i < 0 || i >= int(src.decals.size())) __builtin_trap();
    std::vector<std::uint8_t> rgb(32 * 32 * 3);
    compose_page_cpu(src, 0, 0, 8, 32, all, true, rgb.data());
    compose_page_cpu(src, 16, 8, 16, 32, all, false, rgb.data());
    if (!src.decals.empty()) decal_index_erase(index, 0);
    PageJob job;
    while (pages_next_job(pages, job)) pages_job_done(pages, job);
    return 0;
}
