// The in-race head-up display of the rider and chase views: tachometer and gear, pitboard,
// the riders-ahead banner, the rider's message, the direction arrow, the lean indicator,
// the track map, the results table once the race is over, and the status lines.
//
// HUD coordinates are the camera's projection units at unit distance: x from -tx to tx,
// y from -ty to ty (render/frame_state.h), so every element keeps its size against the
// view whatever the window's shape.
#pragma once
#include "sim/step_rate.h"

struct RenderStats;

// Sizes of the elements in units of ty.
constexpr double kTachScale = 0.23340251273656992;     // the dial's half size
constexpr double kPitboardScale = 0.6227179039811686;  // the board's width
constexpr double kMapScale = 0.46680502547313985;      // the map's side at map_scale 1
constexpr double kArrowStraight = 0.6283185307179586;  // 36 degrees: "on course" colour
constexpr int kArrowLostSteps = 15 * kStepsPerSecond; // no gate passed for this long: the arrow shows

// What the frame knows that the race does not: the server connection's round trip and
// clock offset for the ping line.
struct HudNet {
    bool online = false;
    int ping_ms = 0, offset_ms = 0;
};
void hud_set_net(const HudNet &net);

// Forgets the HUD's textures and the kept results picture (before the context closes).
void hud_release();
// Loads the HUD textures "!@tach.png", "!@shifter.png", "!@pitboard.png", "!@title.png"
// (at start-up, in the first frame: generation 0, never purged).
void hud_textures_load();
unsigned hud_title_texture();

// Track loading's map: the track's "map.png" (none when it cannot be loaded).
void map_load(const char *path);
unsigned hud_map_texture();

// The whole HUD for the viewed rider slot. Sets its own space and state.
void hud_draw(int viewed);
// The elements, in the HUD space (hud_draw's).
void tach_draw(double rpm, int gear); // gear: the bike's gear index (0 = first gear)
void pitboard_draw(int slot);
void map_draw(int viewed);
// The needle's tip at rpm in units of the dial's half size (x right, y up).
void tach_needle_tip(double rpm, double &x, double &y);
// The shifter sheet's cell showing a gear (0 = neutral, 1 = first gear): column and row.
void shifter_cell(int shown_gear, int &column, int &row);

// The status lines down the left side under the pitboard, top down (or ending at the
// bottom-left corner). Updates the maxima of the render statistics.
void status_lines_draw(int viewed, bool from_bottom = false);
const RenderStats &render_stats_maxima();
// Every maximum of the render statistics back to 0.
void render_stats_maxima_reset();
// The status lines alone in a space of their own (views without the HUD), from the
// top-left as on the HUD or from the bottom-left corner.
void hud_status_draw(int viewed, bool from_bottom = false);
// The frames drawn per second, measured over about half a second.
int hud_fps();
// Sets the HUD's projection space (x -tx..tx, y -ty..ty).
void hud_space();
