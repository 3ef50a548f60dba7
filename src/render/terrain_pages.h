// The ground texture's pages, as plain bookkeeping without OpenGL: a six-level clipmap
// of 4 x 4 page windows around the camera plus one set of coarse pages over the whole
// track, which page each slot holds, which are valid and which are dirty, and which page
// is composed next (at most one a frame, coarse levels first).
//
// A page of clipmap level L (0..5) covers 2^(L+1) x 2^(L+1) grid cells (2^L x 2^L tilemap
// entries); a coarse page covers 128 x 128 cells. Page (row, col) of a level starts at
// cell (col, row) x the page's cells.
#pragma once
#include <vector>

constexpr int kClipLevels = 6;
constexpr int kClipWindow = 4;  // pages per window side
constexpr int kSlotsPerLevel = kClipWindow * kClipWindow;
constexpr int kCoarseLevel = 6; // the level number of the coarse pages
constexpr int kCoarsePageCells = 128;

// Grid cells a page of level 0..6 covers on a side.
inline int page_cells(int level) {
    return level >= kCoarseLevel ? kCoarsePageCells : 2 << level;
}
// Pages of level 0..6 across a terrain of size exponent n (at least 1: a page may be
// larger than the whole terrain).
int pages_per_side(int n, int level);
// The window origin of clipmap level L for a camera cell: ((cell - 2^L) >> (L + 1)) - 1,
// clamped to 0 .. pages - 4 (0 when the level has fewer than 4 pages).
int window_origin(int n, int level, int camera_cell);
// Pages a window of level L spans on a side: 4, or all of them when there are fewer.
int window_span(int n, int level);

// Textures of one page (colour, and the normal and specular pages of the shader path).
struct PageTextures {
    unsigned colour = 0, normal = 0, specular = 0;
};

// A clipmap slot: the page it holds, whether that is composed, and a dirty stamp (0 =
// clean, positive = dirty since that frame).
struct PageSlot {
    int row = -1, col = -1;
    bool valid = false;
    int stamp = 0;
    PageTextures tex;
};

// A coarse page: stamp -1 = never composed, 0 = clean, positive = dirty since that frame.
struct CoarsePage {
    int stamp = -1;
    PageTextures tex;
};

struct PageSet {
    int n = 0;
    int reduction = 0; // clipmap levels below this are never composed
    int origin_row[kClipLevels] = {}, origin_col[kClipLevels] = {};
    PageSlot slots[kClipLevels * kSlotsPerLevel];
    int coarse_side = 0;
    std::vector<CoarsePage> coarse; // row by row
    bool coarse_done = false;       // the first update composed the coarse pages
    int frame = 1;                  // the frame counter (1 .. INT_MAX, wrapping to 1)
};

// Resets the set for a terrain of size exponent n (every page invalid, every coarse page
// never composed). reduction is clamped to 0..6.
void pages_init(PageSet &set, int n, int reduction);

// The slot a page of clipmap level L is kept in while it is inside the window. Slots are
// addressed toroidally (row and column modulo 4), so pages that stay inside a moving
// window keep their slot and their contents.
inline int page_slot_index(int level, int row, int col) {
    return kSlotsPerLevel * level + kClipWindow * (row & 3) + (col & 3);
}
// Whether page (row, col) of clipmap level L is inside the level's window and composed.
bool page_valid(const PageSet &set, int level, int row, int col);
// Whether the page is inside the level's window.
bool page_in_window(const PageSet &set, int level, int row, int col);

// Moves every level's window to the camera cell; pages that leave a window lose their
// slot to the pages that enter.
void pages_follow_camera(PageSet &set, int cell_x, int cell_z);

struct PageJob {
    int level = 0; // 0..5, or kCoarseLevel
    int row = 0, col = 0;
};
// The page to compose this frame: the first invalid page from level 5 down to the
// reduction (rows, then columns), else the dirty page with the smallest stamp among those
// levels and the coarse pages (the finest level first among equal stamps). False when
// there is nothing to do.
bool pages_next_job(const PageSet &set, PageJob &job);
// Records that the job's page was composed: valid, stamp 0.
void pages_job_done(PageSet &set, const PageJob &job);

// Stamps with the current frame every coarse page and every valid clipmap slot of the
// levels reduction..5 whose page overlaps the cell rectangle [x0, x1] x [z0, z1] (unless
// already stamped).
void pages_mark_dirty(PageSet &set, double x0, double z0, double x1, double z1);

// Advances the frame counter (from the largest int back to 1).
void pages_next_frame(PageSet &set);
