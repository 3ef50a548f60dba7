/*
 * Keeps the ground texture's page bookkeeping: each clipmap level has a window of up to 4 x 4
 * pages placed around the camera cell, held in toroidally addressed slots, plus a row-by-row array
 * of coarse pages over the whole terrain. A caller moves the windows with pages_follow_camera,
 * asks pages_next_job for one page to compose and reports it with pages_job_done. Edits stamp
 * pages with the current frame through pages_mark_dirty, and pages_next_frame advances that frame.
 * A slot counts as valid for a page only when its stored row and column match, so moving a window
 * invalidates the slots it reuses without touching them.
 */
#include "render/terrain_pages.h"

#include <algorithm>
#include <climits>
#include <cmath>

// A terrain of 2^(n+1) cells over pages of 2^(L+1) cells gives 2^(n-L) pages, and the coarse level
// counts as 6 because a coarse page is 2^7 cells. For example, n = 8 at level 2 gives 64 pages,
// while n = 4 at level 5 gives shift -1 and so 1 page.
int pages_per_side(int n, int level) {
    int shift = n - std::min(level, kCoarseLevel);
    return shift > 0 ? 1 << shift : 1;
}

// Subtracting half a page before dividing keeps the camera's page at offset 1 or 2 of the window.
// At level 0, cell 10 gives (9 >> 1) - 1 = 3, so pages 3..6 with the camera in page 5; cell 11
// gives 4, so pages 4..7.
int window_origin(int n, int level, int camera_cell) {
    int origin = ((camera_cell - (1 << level)) >> (level + 1)) - 1;
    return std::clamp(origin, 0, std::max(0, pages_per_side(n, level) - kClipWindow));
}

int window_span(int n, int level) {
    return std::min(kClipWindow, pages_per_side(n, level));
}

void pages_init(PageSet &set, int n, int reduction) {
    set = PageSet();
    set.n = n;
    set.reduction = std::clamp(reduction, 0, kCoarseLevel);
    set.coarse_side = pages_per_side(n, kCoarseLevel);
    set.coarse.assign(std::size_t(set.coarse_side) * set.coarse_side, CoarsePage());
}

bool page_in_window(const PageSet &set, int level, int row, int col) {
    if (level < 0 || level >= kClipLevels) return false;
    int span = window_span(set.n, level);
    return row >= set.origin_row[level] && row < set.origin_row[level] + span &&
           col >= set.origin_col[level] && col < set.origin_col[level] + span;
}

bool page_valid(const PageSet &set, int level, int row, int col) {
    if (!page_in_window(set, level, row, col)) return false;
    const PageSlot &s = set.slots[page_slot_index(level, row, col)];
    return s.valid && s.row == row && s.col == col;
}

void pages_follow_camera(PageSet &set, int cell_x, int cell_z) {
    for (int level = 0; level < kClipLevels; ++level) {
        set.origin_col[level] = window_origin(set.n, level, cell_x);
        set.origin_row[level] = window_origin(set.n, level, cell_z);
    }
}

bool pages_next_job(const PageSet &set, PageJob &job) {
    for (int level = kClipLevels - 1; level >= set.reduction; --level) {
        int span = window_span(set.n, level);
        for (int r = 0; r < span; ++r)
            for (int c = 0; c < span; ++c) {
                int row = set.origin_row[level] + r, col = set.origin_col[level] + c;
                if (!page_valid(set, level, row, col)) {
                    job = {level, row, col};
                    return true;
                }
            }
    }
    // Among pages dirty since the same frame the finest goes first: it is the one seen
    // closest to the camera.
    int best = INT_MAX;
    bool found = false;
    for (int level = set.reduction; level < kClipLevels; ++level) {
        for (int k = 0; k < kSlotsPerLevel; ++k) {
            const PageSlot &s = set.slots[kSlotsPerLevel * level + k];
            // A dirty slot whose page has left the window is skipped, because the first pass
            // already treats the window page that maps to that slot as invalid.
            if (s.valid && s.stamp > 0 && s.stamp < best &&
                page_in_window(set, level, s.row, s.col)) {
                best = s.stamp;
                job = {level, s.row, s.col};
                found = true;
            }
        }
    }
    for (std::size_t k = 0; k < set.coarse.size(); ++k) {
        int stamp = set.coarse[k].stamp;
        if (stamp > 0 && stamp < best) {
            best = stamp;
            job = {kCoarseLevel, int(k) / set.coarse_side, int(k) % set.coarse_side};
            found = true;
        }
    }
    return found;
}

void pages_job_done(PageSet &set, const PageJob &job) {
    if (job.level >= kCoarseLevel) {
        if (job.row < 0 || job.col < 0 || job.row >= set.coarse_side || job.col >= set.coarse_side)
            return;
        set.coarse[std::size_t(job.row) * set.coarse_side + job.col].stamp = 0;
        return;
    }
    PageSlot &s = set.slots[page_slot_index(job.level, job.row, job.col)];
    s.row = job.row;
    s.col = job.col;
    s.valid = true;
    s.stamp = 0;
}

void pages_mark_dirty(PageSet &set, double x0, double z0, double x1, double z1) {
    if (!(x0 <= x1) || !(z0 <= z1)) return; // empty or NaN
    auto range = [&](double a, double b, int level, int &lo, int &hi) {
        double cells = page_cells(level);
        int pages = pages_per_side(set.n, level);
        double fa = std::floor(a / cells), fb = std::floor(b / cells);
        lo = int(std::clamp(fa, 0.0, double(pages - 1)));
        hi = int(std::clamp(fb, 0.0, double(pages - 1)));
        return fb >= 0 && fa <= pages - 1;
    };
    int c0, c1, r0, r1;
    if (range(x0, x1, kCoarseLevel, c0, c1) && range(z0, z1, kCoarseLevel, r0, r1)) {
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                int &stamp = set.coarse[std::size_t(r) * set.coarse_side + c].stamp;
                // Only clean pages take the stamp. A page at -1 (never composed) stays -1, and an
                // already dirty page keeps its earlier, older stamp.
                if (stamp == 0) stamp = set.frame;
            }
    }
    for (int level = set.reduction; level < kClipLevels; ++level) {
        if (!range(x0, x1, level, c0, c1) || !range(z0, z1, level, r0, r1)) continue;
        for (int k = 0; k < kSlotsPerLevel; ++k) {
            PageSlot &s = set.slots[kSlotsPerLevel * level + k];
            if (!s.valid || s.stamp > 0) continue;
            if (s.row >= r0 && s.row <= r1 && s.col >= c0 && s.col <= c1) s.stamp = set.frame;
        }
    }
}

void pages_next_frame(PageSet &set) {
    // Wrapping to 1 rather than 0 keeps every stamp positive, since 0 means clean.
    set.frame = set.frame == INT_MAX ? 1 : set.frame + 1;
}
