#include "ui/hud.h"

#include "files/settings.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "race/session.h"
#include "race/timing.h"
#include "render/font.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/text.h"
#include "render/textures.h"
#include "sim/bike.h"
#include "sim/world.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "ui/hud_results.h"
#include "ui/hud_text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The pitboard's picture fills these texture rows.
constexpr float kBoardTop = 0.1875f, kBoardBottom = 0.875f;
// Lines of the frames the HUD's texts are set in (one line = 2 ty / lines).
constexpr double kMessageFrame = 30;
constexpr double kStatusFrame = 34;

struct HudState {
    unsigned tach = 0, shifter = 0, pitboard = 0, title = 0, map = 0;
    HudNet net;
    RenderStats maxima;
    // Frames per second: frames counted since `since`.
    int frames = 0, fps = 0;
    double since = -1;
};
HudState g;

double tx() {
    return projection().tx;
}
double ty() {
    return projection().ty;
}

// A regular polygon approximating a disc.
void disc(double x, double y, double r, float red, float green, float blue, float alpha) {
    float xy[24];
    for (int i = 0; i < 12; ++i) {
        double a = 2 * kPi * i / 12;
        xy[2 * i] = float(x + r * std::cos(a));
        xy[2 * i + 1] = float(y + r * std::sin(a));
    }
    overlay_polygon(xy, 12, red, green, blue, alpha);
}

// Corners (x, y pairs) turned clockwise by angle radians about the origin, scaled by k and
// moved to (cx, cy).
void place(float *xy, int n, double angle, double k, double cx, double cy) {
    double c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < n; ++i) {
        double x = xy[2 * i], y = xy[2 * i + 1];
        xy[2 * i] = float(cx + k * (x * c + y * s));
        xy[2 * i + 1] = float(cy + k * (-x * s + y * c));
    }
}

// The largest size up to `size` at which text fits into width.
double fit(const char *text, double width, double size) {
    double w = text_width(text);
    return w * size > width && w > 0 ? width / w : size;
}

const Bike *bike_of(int slot) {
    return slot >= 0 && slot < kSlotCount ? session_slot(slot).bike : nullptr;
}

// The direction arrow's target and whether it shows: the viewed rider is racing, has
// not finished and passed no gate for kArrowLostSteps (a rider who lost the course).
bool arrow_target(const Bike *b, double &x, double &z) {
    const RaceSession &s = session();
    const GateData &d = gates();
    if (!b || d.checkpoints.empty() || d.first_lap.empty() || s.practice || b->gates.finished)
        return false;
    if (s.clock <= s.gate_drop) return false;
    int last = s.gate_drop;
    const RiderGates &rg = b->gates;
    for (int i = std::min(rg.next_gate, int(rg.gate_times.size())) - 1; i >= 0; --i)
        if (rg.gate_times[std::size_t(i)] >= 0) {
            last = rg.gate_times[std::size_t(i)];
            break;
        }
    if (s.clock - last <= kArrowLostSteps) return false;
    const Checkpoint &c = d.checkpoints[std::size_t(gate_checkpoint(d, std::max(rg.next_gate, 0)))];
    x = c.centre[0];
    z = c.centre[2];
    return true;
}

void arrow_draw(const Bike *b) {
    double tx_ = 0, tz_ = 0;
    if (!b || !b->body[kBodyFrame] || !arrow_target(b, tx_, tz_)) return;
    dBodyID frame = b->body[kBodyFrame];
    Vec3 p = body_position(frame);
    Vec3 forward = body_vector_to_world(frame, Vec3{0, 0, -1});
    Vec3 right = body_vector_to_world(frame, Vec3{1, 0, 0});
    double dx = tx_ - p.x, dz = tz_ - p.z;
    double along = dx * forward.x + dz * forward.z, across = dx * right.x + dz * right.z;
    if (along == 0 && across == 0) return;
    double angle = std::atan2(across, along); // clockwise from straight ahead
    bool ahead = std::fabs(angle) <= kArrowStraight;
    double k = 0.07 * ty(), cx = 0, cy = ty() * 0.74;
    disc(cx, cy, 1.3 * k, 0, 0, 0, 0.4f);
    float head[6] = {0, 1, -0.62f, 0.1f, 0.62f, 0.1f};
    float shaft[8] = {-0.22f, 0.12f, -0.22f, -0.95f, 0.22f, -0.95f, 0.22f, 0.12f};
    place(head, 3, angle, k, cx, cy);
    place(shaft, 4, angle, k, cx, cy);
    float r = ahead ? 0.25f : 1.0f, gr = ahead ? 0.95f : 0.35f, bl = ahead ? 0.3f : 0.1f;
    overlay_polygon(head, 3, r, gr, bl, 0.95f);
    overlay_polygon(shaft, 4, r, gr, bl, 0.95f);
}

// The lean input as a short vertical bar left of the dial: forward lean fills upward.
void lean_draw(const Bike *b, double cx, double cy, double s) {
    double x1 = cx - s - 0.03 * ty(), x0 = x1 - 0.035 * ty();
    double half = 0.75 * s;
    overlay_rect(float(x0), float(cy - half), float(x1), float(cy + half), 0, 0, 0, 0.5f);
    double lean = std::clamp(double(b->input.lean), -1.0, 1.0);
    double top = cy - lean * half * 0.92;
    overlay_rect(float(x0 + 0.005 * ty()), float(std::min(cy, top)), float(x1 - 0.005 * ty()),
                 float(std::max(cy, top)), 1.0f, 0.72f, 0.1f, 0.95f);
    overlay_rect(float(x0 - 0.006 * ty()), float(cy - 0.004 * ty()), float(x1 + 0.006 * ty()),
                 float(cy + 0.004 * ty()), 1, 1, 1, 0.9f);
}

// The banner of the riders close ahead, between the pitboard and the map.
void ahead_draw(int viewed, double left, double right) {
    std::string text = riders_ahead_text(viewed);
    if (text.empty()) return;
    double line = 2 * ty() / kMessageFrame;
    double h = 1.3 * line;
    overlay_rect(float(left), float(ty() - h), float(right), float(ty()), 0, 0.5f, 1, 0.5f);
    double size = fit(text.c_str(), right - left, line);
    text_cursor(left, ty() - h + (h - size) / 2, size);
    text_draw_centred_shadow(1, 1, 1, 1, 0, (right - left) / size, text.c_str());
}

void message_draw(int viewed) {
    const char *msg = rider_message(viewed);
    if (!msg) return;
    double line = 2 * ty() / kMessageFrame;
    text_cursor(-tx(), -ty() + 3 * line, line);
    text_draw_centred_shadow(1, 1, 1, 1, 0, 2 * tx() / line, msg);
}

unsigned load_hud_texture(const char *name) {
    return texture_load(name);
}

} // namespace

void hud_set_net(const HudNet &net) {
    g.net = net;
}

void hud_textures_load() {
    g.tach = load_hud_texture("!@tach.png");
    g.shifter = load_hud_texture("!@shifter.png");
    g.pitboard = load_hud_texture("!@pitboard.png");
    g.title = load_hud_texture("!@title.png");
}

unsigned hud_title_texture() {
    return g.title;
}

void hud_release() {
    results_picture_release();
    // The HUD's textures belong to the texture caches, which delete them.
    HudNet net = g.net;
    g = HudState();
    g.net = net;
}

void map_load(const char *path) {
    g.map = 0;
    if (!path || !*path) return;
    std::string name = std::string("!") + path;
    g.map = texture_load(name.c_str());
}

unsigned hud_map_texture() {
    return g.map;
}

void hud_space() {
    overlay_flush(); // what waits was placed in the space before
    if (!gl_api_loaded()) return;
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.Ortho(-tx(), tx(), -ty(), ty(), -1, 1);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
}

void tach_needle_tip(double rpm, double &x, double &y) {
    double angle = (rpm * 0.000046875 - 0.375) * 2 * kPi; // clockwise from straight up
    x = 0.75 * std::sin(angle);
    y = 0.75 * std::cos(angle);
}

void shifter_cell(int shown_gear, int &column, int &row) {
    int gear = std::max(shown_gear, 0);
    column = gear % 3;
    row = gear / 3 % 3;
}

void tach_draw(double rpm, int gear) {
    const double s = ty() * kTachScale, m = 0.02 * ty();
    const double cx = tx() - s - m, cy = -ty() + s + m;
    overlay_picture(g.tach, float(cx - s), float(cy - s), float(cx + s), float(cy + s), 0, 0, 1, 1,
                    g.tach ? 1.0f : 0.0f, g.tach ? 1.0f : 0.0f, g.tach ? 1.0f : 0.0f,
                    g.tach ? 1.0f : 0.5f);
    // The needle: a triangle from 0.25 to 0.75 of the half size, turned clockwise.
    double angle = (rpm * 0.000046875 - 0.375) * 2 * kPi;
    float needle[6] = {0, 0.75f, -0.1f, 0.25f, 0.1f, 0.25f};
    place(needle, 3, angle, s, cx, cy);
    overlay_polygon(needle, 3, 0.75f, 0, 0, 1);
    // The gear, shown from the sheet's cell (cell 0 is neutral, the bike's first gear is 1).
    int column, row;
    shifter_cell(gear + 1, column, row);
    const double h = s / 3;
    overlay_picture(g.shifter, float(cx - h), float(cy - h), float(cx + h), float(cy + h),
                    float(column / 3.0), float(row / 3.0), float((column + 1) / 3.0),
                    float((row + 1) / 3.0), g.shifter ? 1.0f : 0.1f, g.shifter ? 1.0f : 0.1f,
                    g.shifter ? 1.0f : 0.1f, 1);
}

void pitboard_draw(int slot) {
    const double w = ty() * kPitboardScale, h = w * (kBoardBottom - kBoardTop);
    const double x0 = -tx(), y1 = ty();
    overlay_picture(g.pitboard, float(x0), float(y1 - h), float(x0 + w), float(y1), 0, kBoardTop,
                    1, kBoardBottom, 1, 1, 1, g.pitboard ? 1.0f : 0.85f);
    PitboardText t = pitboard_text(slot);
    const double left = x0 + 0.07 * w, right = x0 + 0.93 * w, room = right - left;
    double y = y1 - 0.08 * h;
    // The number and the lap and position, large, on the first line. A number of digits
    // is written in the bold digit font, as painted on a board.
    const bool digits = !t.number.empty() && font_numbers().texture &&
                        t.number.find_first_not_of("0123456789") == std::string::npos;
    const double number_scale = digits ? 1.25 : 1.0;
    text_use_font(digits ? &font_numbers() : nullptr);
    const double number_w = text_width(t.number.c_str()) * number_scale;
    text_use_font(nullptr);
    const double lap_w = text_width(t.lap_pos.c_str()), gap_w = 1.2;
    double size = 0.27 * h;
    if ((number_w + gap_w + lap_w) * size > room) size = room / (number_w + gap_w + lap_w);
    y -= 0.27 * h;
    text_use_font(digits ? &font_numbers() : nullptr);
    text_cursor(left, y - (digits ? 0.04 * h : 0), size * number_scale);
    text_draw(0, 0, 0, 1, t.number.c_str(), kTextCallerColour);
    text_use_font(nullptr);
    text_cursor(right - lap_w * size, y, size);
    text_draw(0, 0, 0, 1, t.lap_pos.c_str(), kTextCallerColour);
    y -= 0.02 * h;
    if (!t.gap.empty()) {
        double gs = fit(t.gap.c_str(), room, 0.27 * h);
        text_cursor(left, y - gs, gs);
        text_draw_centred(0, 0, 0, 1, 0, room / gs, t.gap.c_str());
    }
    y -= 0.27 * h + 0.02 * h;
    for (const std::string *line : {&t.last, &t.best}) {
        double ls = fit(line->c_str(), room, 0.15 * h);
        y -= 0.15 * h;
        if (line->empty()) continue;
        text_cursor(left, y, ls);
        text_draw(0, 0, 0, 1, line->c_str(), kTextCallerColour);
    }
}

void map_draw(int viewed) {
    const Terrain &t = terrain();
    if (!g.map || t.side <= 0 || !(t.extent > 0)) return;
    const double side = std::clamp(settings().map_scale, 0.125, 8.0) * ty() * kMapScale;
    const double x0 = tx() - side, y1 = ty();
    overlay_picture(g.map, float(x0), float(y1 - side), float(x0 + side), float(y1), 0, 0, 1, 1);
    // The map lies flat: x to the right, z downward. Riders outside the terrain sit on
    // the edge.
    auto marker = [&](int slot, double r, float red, float green, float blue, float alpha) {
        const Bike *b = bike_of(slot);
        if (!b || !b->body[kBodyFrame]) return;
        Vec3 p = body_position(b->body[kBodyFrame]);
        double u = std::clamp(p.x / t.extent, 0.0, 1.0), v = std::clamp(p.z / t.extent, 0.0, 1.0);
        double x = x0 + u * side, y = y1 - v * side;
        // A diamond on a larger dark one: two quads a rider, however many ride.
        for (int k = 0; k < 2; ++k) {
            double d = k == 0 ? r * 1.5 : r;
            const float xy[8] = {float(x), float(y - d), float(x + d), float(y), float(x), float(y + d),
                                 float(x - d), float(y)};
            if (k == 0)
                overlay_polygon(xy, 4, 0.05f, 0.05f, 0.05f, 0.85f * alpha);
            else
                overlay_polygon(xy, 4, red, green, blue, alpha);
        }
    };
    const double r = 0.03 * side; // markers grow with the map
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (slot == viewed || !bike_of(slot)) continue;
        float alpha = session_slot(slot).kind == kRiderRecorded && session().practice ? 0.6f : 1.0f;
        marker(slot, r, 0.95f, 0.95f, 0.95f, alpha);
    }
    marker(viewed, r * 1.6, 1.0f, 0.8f, 0.05f, 1);
}

void status_lines_draw(int viewed, bool from_bottom) {
    const Bike *b = bike_of(viewed);
    const ProcessFlags &pf = process_flags();
    // Frames per second over the last half second or so.
    double now = clock_seconds();
    g.frames++;
    if (g.since < 0) g.since = now;
    if (now - g.since >= 0.5) {
        g.fps = int(std::lround(g.frames / (now - g.since)));
        g.frames = 0;
        g.since = now;
    }
    const RenderStats &stats = render_stats();
    RenderStats &m = g.maxima;
    m.ground_polygons = std::max(m.ground_polygons, stats.ground_polygons);
    m.model_polygons = std::max(m.model_polygons, stats.model_polygons);
    m.billboards = std::max(m.billboards, stats.billboards);
    m.decals = std::max(m.decals, stats.decals);
    m.texture_changes = std::max(m.texture_changes, stats.texture_changes);
    m.shader_changes = std::max(m.shader_changes, stats.shader_changes);

    StatusInput in;
    in.draw_fps = pf.draw_fps;
    in.draw_time = pf.draw_time;
    in.draw_ping = pf.draw_ping;
    in.draw_render_stats = pf.draw_render_stats;
    in.fps = g.fps;
    in.online = g.net.online;
    in.ping_ms = g.net.ping_ms;
    in.offset_ms = g.net.offset_ms;
    in.race_steps = session().clock - session().gate_drop;
    in.stats = &stats;
    in.maxima = &m;
    in.dabbing = b && settings().setup.sticky_dab.index == 1 && b->sticky_dab_latch;
    for (int i = 0; const char *line = messages_shown_line(i); ++i) in.messages.push_back(line);
    std::vector<std::string> lines = status_lines_text(in);
    if (lines.empty()) return;

    const double line = 2 * ty() / kStatusFrame;
    const double board = ty() * kPitboardScale * (kBoardBottom - kBoardTop);
    double y = from_bottom ? -ty() + 0.03 * ty() + line * double(lines.size())
                           : ty() - board - 0.03 * ty();
    // One translucent panel behind the lines keeps them readable over a bright sky (glyph
    // shadows would double the glyphs drawn).
    const double x = -tx() + 0.02 * ty(), pad = 0.25 * line;
    double widest = 0;
    for (const std::string &text : lines) widest = std::max(widest, text_width(text.c_str()));
    overlay_rect(float(x - pad), float(y - line * double(lines.size()) - pad),
                 float(x + widest * line + pad), float(y + pad), 0, 0, 0, 0.4f);
    for (const std::string &text : lines) {
        y -= line;
        text_cursor(x, y, line);
        text_draw_colour(1, 1, 1, 1, text.c_str());
    }
}

void hud_status_draw(int viewed, bool from_bottom) {
    overlay_begin();
    hud_space();
    status_lines_draw(viewed, from_bottom);
    overlay_end();
}

const RenderStats &render_stats_maxima() {
    return g.maxima;
}

void render_stats_maxima_reset() {
    g.maxima = RenderStats{};
}

int hud_fps() {
    return g.fps;
}

void hud_draw(int viewed) {
    overlay_begin();
    hud_space();
    const Bike *b = bike_of(viewed);
    const bool results = session().results_final;
    if (!results) {
        const double board = ty() * kPitboardScale;
        const double map_side =
            g.map ? std::clamp(settings().map_scale, 0.125, 8.0) * ty() * kMapScale : 0;
        ahead_draw(viewed, -tx() + board, tx() - map_side);
        if (b) pitboard_draw(viewed);
    }
    map_draw(viewed);
    if (b) {
        tach_draw(b->engine_speed * 30 / kPi, b->gear);
        if (settings().setup.lean_indicator.index == 1 && session_slot_riding(viewed)) {
            const double s = ty() * kTachScale, m = 0.02 * ty();
            lean_draw(b, tx() - s - m, -ty() + s + m, s);
        }
        if (!results) arrow_draw(b);
    }
    message_draw(viewed);
    if (results) {
        // After the race the table takes the pitboard's place; the status lines move to
        // the bottom-left corner.
        results_draw(viewed);
        hud_space();
    }
    status_lines_draw(viewed, results);
    overlay_end();
}
