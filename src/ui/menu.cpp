/*
 * Turns each input code into menu actions. menu_input rebuilds the open page's items from the
 * global settings and buttons with build_items, moves the hovered index with the up and down keys,
 * then hands the code to that page's handler, which edits settings, applies them to the local
 * bike, starts a session or changes page. Handlers pick their action by the hovered index alone,
 * so the order in which build_items adds a page's items and the numbers the handlers test must
 * change together. All state lives in g_menu, g_hooks and g_buttons. menu_pointer feeds the
 * pointer position in, changing the hover or sending a drag code through menu_input.
 */
#include "ui/menu.h"

#include "files/graphics_presets.h"
#include "files/setup.h"
#include "files/vfs.h"
#include "net/netclient.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/window.h"
#include "race/demo.h"
#include "race/demo_files.h"
#include "race/series.h"
#include "race/session.h"
#include "render/render_settings.h"
#include "sim/roost.h"
#include "sim/setup.h"
#include "sim/step_rate.h"

#include <algorithm>
#include <functional>

namespace {

// Degrees to radians for the two angle sliders of the stability page.
constexpr double kRadiansPerDegree = 0.017453292519943295;
// A playback race lasts this many laps (the demo's own length ends it first).
constexpr int kPlaybackLaps = 10;
// A time trial never ends by laps.
constexpr int kTimeTrialLaps = 1000;
// The paged lists: item index of the first row and of "Next Page".
constexpr int kPickerFirstRow = 2, kPickerNext = 22;
// Each paged list has its fixed items before the rows, then kPageRows row entries, then "Next
// Page", so each Next index is its first row plus kPageRows (2 + 20 = 22 for the picker, 3 + 20 =
// 23 for playback, whose mode list adds one item before the rows).
constexpr int kPlaybackFirstRow = 3, kPlaybackNext = 23;
constexpr int kSeriesFirstRow = 2, kSeriesNext = 22;

// Page, hover, pointer, picker and list-row state shared by every handler; menu_state hands out
// this same object.
MenuState g_menu;
// Copied in by menu_hooks_install; capture_begin and console_key are tested before each call, so
// either may be left empty.
MenuHooks g_hooks;
// The menu's button widgets; their rects are what activates and menu_item_at test against.
MenuButtons g_buttons;

// The page item 0 (the way back) leads to, per page; -1 where item 0 is no way back.
constexpr int kBackPage[kMenuPageCount] = {
    -1,                  // main
    kMenuMainPage,       // new race
    -1,                  // picker: its return page
    kMenuMainPage,       // playback
    kMenuMainPage,       // series list
    kMenuSeriesListPage, // series standings
    kMenuMainPage,       // time trial
    kMenuMainPage,       // bike setup
    kMenuBikeSetupPage,  // suspension
    kMenuBikeSetupPage,  // stability
    kMenuMainPage,       // controls
    kMenuMainPage,       // graphics/sound
    kMenuGraphicsPage,   // advanced graphics
    kMenuMainPage,       // multiplayer
    -1,                  // chat
    -1,                  // quit
};

// The main page's buttons lead to these pages.
constexpr int kMainTargets[9] = {kMenuNewRacePage,   kMenuPlaybackPage,   kMenuSeriesListPage,
                                 kMenuTimeTrialPage, kMenuMultiplayerPage, kMenuBikeSetupPage,
                                 kMenuGraphicsPage,  kMenuControlsPage,    kMenuQuitPage};

// hovered goes back to 0 so an index from the old page never points past the new page's items; on
// most pages item 0 is the way back.
void go_page(int page) {
    g_menu.page = page;
    g_menu.hovered = 0;
}

// ---- The pages' items ----

struct ItemList {
    // The caller's array, sized kMenuMaxItems by every caller here; n counts the items added and
    // becomes the page's item count.
    MenuItem *out;
    int n = 0;
    void add(ItemKind k, void *w) { out[n++] = MenuItem{k, w}; }
    void button(Button &b) { add(ItemKind::button, &b); }
    void list(ChoiceSetting &c) { add(ItemKind::list, &c); }
    void slider(NumberSetting &s) { add(ItemKind::slider, &s); }
    void text(TextSetting &t) { add(ItemKind::text, &t); }
    // The kPageRows rows are added one after another, so row r is always item first_row + r.
    void rows(PageEntry *rows) {
        for (int r = 0; r < kPageRows; ++r) add(ItemKind::entry, &rows[r]);
    }
};

// The twenty sliders of the suspension page, in item order (1 .. 20).
NumberSetting *const *suspension_sliders() {
    // The static array is filled with addresses on the first call only, so later calls rely on
    // settings() returning the same object.
    SetupSettings &u = settings().setup;
    static NumberSetting *const k[] = {
        &u.fork_compression_adjustment,  &u.fork_slow_compression_adjustment,
        &u.fork_rebound_adjustment,      &u.fork_slow_rebound_adjustment,
        &u.fork_spring_rate_adjustment,  &u.fork_preload_adjustment,
        &u.fork_oil_level_adjustment,    &u.shock_compression_adjustment,
        &u.shock_slow_compression_adjustment, &u.shock_rebound_adjustment,
        &u.shock_slow_rebound_adjustment, &u.shock_spring_rate_adjustment,
        &u.shock_preload_adjustment,     &u.front_sprocket_adjustment,
        &u.rear_sprocket_adjustment,     &u.rider_yspring,
        &u.rider_ydamping,               &u.rider_zspring,
        &u.rider_zdamping,               &u.rider_mass_distribution,
    };
    return k;
}

// The stability page's sliders (items 1 .. 15) with the bike's setter of each; the two
// angles are handed over in radians.
struct StabilitySlider {
    // The setting the slider edits; stability_page hands its value to set.
    NumberSetting *slider;
    void (*set)(Bike *, float);
    // True for the two angle sliders, whose degrees are multiplied by kRadiansPerDegree before set
    // is called.
    bool degrees;
};
const StabilitySlider *stability_sliders() {
    // As with the suspension sliders, the addresses are taken once, on the first call.
    SetupSettings &u = settings().setup;
    static const StabilitySlider k[] = {
        {&u.leveling, bike_set_leveling, false},
        {&u.roll_damping, bike_set_roll_damping, false},
        {&u.roll_limit_angle, bike_set_roll_limit_angle, true},
        {&u.roll_limit_factor, bike_set_roll_limit_factor, false},
        {&u.steering_damping, bike_set_steering_damping, false},
        {&u.steering_strength, bike_set_steering_strength, false},
        {&u.max_steering_force, bike_set_max_steering_force, false},
        {&u.direct_steering, bike_set_direct_steering, false},
        {&u.slow_damping_speed, bike_set_slow_damping_speed, false},
        {&u.slow_damping_factor, bike_set_slow_damping_factor, false},
        {&u.land_damping_falloff, bike_set_landing_damping_falloff, false},
        {&u.land_damping_factor, bike_set_landing_damping_factor, false},
        {&u.full_lock_speed, bike_set_full_lock_speed, false},
        {&u.restricted_lock_speed, bike_set_restricted_lock_speed, false},
        {&u.restricted_lock, bike_set_restricted_lock_angle, true},
    };
    return k;
}
// These counts must equal the two arrays' lengths, since build_items and stability_page index the
// arrays with them.
constexpr int kSuspensionSliders = 20;
constexpr int kStabilitySliders = 15;

// The bike setup page's lists from "Arcade Physics" on (items 15 .. 24).
ChoiceSetting *const *setup_flag_lists() {
    // Index i of this array is item 15 + i on the bike setup page, the numbering apply_flag_list
    // switches on.
    SetupSettings &u = settings().setup;
    static ChoiceSetting *const k[] = {&u.arcade,      &u.front_brake, &u.rear_brake,
                                       &u.stop_wheelies, &u.auto_shift, &u.auto_dab,
                                       &u.sticky_dab,  &u.auto_align,  &u.reverse_steering,
                                       &u.lean_indicator};
    return k;
}

// Fills out with the page's items in order and returns how many; an item's index here is the
// hovered value its handler tests. Pages without a case (quit, closed) get no items.
int build_items(int page, MenuItem *out) {
    Settings &s = settings();
    SetupSettings &u = s.setup;
    MenuButtons &b = g_buttons;
    MenuState &m = g_menu;
    ItemList l{out};
    switch (page) {
    case kMenuMainPage:
        for (Button &x : b.main) l.button(x);
        break;
    // Back 0, start 1, track 2; record, skill, minutes, laps and the gate lists follow, all left
    // to value_keys.
    case kMenuNewRacePage:
        l.button(b.race_back);
        l.button(b.race_start);
        l.list(s.track);
        l.list(s.record);
        l.list(s.skill);
        l.slider(s.minutes);
        l.slider(s.laps);
        for (ChoiceSetting &g : s.gates) l.list(g);
        break;
    // Cancel 0, previous page 1, rows 2 .. 21, next page 22.
    case kMenuPickerPage:
        l.button(b.picker_cancel);
        l.button(b.picker_prev);
        l.rows(m.picker_rows);
        l.button(b.picker_next);
        break;
    case kMenuPlaybackPage:
        l.button(b.playback_back);
        l.list(s.playback_mode);
        l.button(b.playback_prev);
        l.rows(m.demo_rows);
        l.button(b.playback_next);
        break;
    case kMenuSeriesListPage:
        l.button(b.series_back);
        l.button(b.series_prev);
        l.rows(m.series_rows);
        l.button(b.series_next);
        break;
    case kMenuSeriesPage:
        l.button(b.standings_back);
        l.button(b.standings_enter);
        l.button(b.standings_practice);
        l.button(b.standings_reset);
        break;
    case kMenuTimeTrialPage:
        l.button(b.trial_back);
        l.button(b.trial_start);
        l.list(s.track);
        l.slider(s.ghost_fade_distance);
        l.list(s.time_trial_abort);
        break;
    // Items 0 .. 14 here are what bike_setup_page tests by number; the ten lists of
    // setup_flag_lists follow as 15 .. 24.
    case kMenuBikeSetupPage:
        l.button(b.setup_back);
        l.button(b.setup_suspension);
        l.button(b.setup_stability);
        l.list(u.bike);
        l.text(u.name);
        l.text(u.number);
        l.list(u.rider_texture);
        l.list(u.head_texture);
        l.list(u.bike_texture);
        l.list(u.wheel_texture);
        l.slider(u.stability);
        l.slider(u.auto_clutch_rpms);
        l.slider(u.brake_torque);
        l.slider(u.rear_brake_torque);
        l.slider(u.max_dab_speed);
        for (int i = 0; i < 10; ++i) l.list(*setup_flag_lists()[i]);
        break;
    case kMenuSuspensionPage:
        l.button(b.suspension_back);
        for (int i = 0; i < kSuspensionSliders; ++i) l.slider(*suspension_sliders()[i]);
        break;
    case kMenuStabilityPage:
        l.button(b.stability_back);
        for (int i = 0; i < kStabilitySliders; ++i) l.slider(*stability_sliders()[i].slider);
        break;
    case kMenuControlsPage:
        l.button(b.controls_back);
        // Binding h sits at item h, so controls_page passes h - 1 to capture_begin as the
        // binding's index.
        for (ControlBinding &c : s.controls) l.add(ItemKind::binding, &c);
        break;
    // Back 0, advanced 1, presets from 2, which graphics_page expects to be four (items 2 .. 5) so
    // that the video mode list is 6 and its switch button 7.
    case kMenuGraphicsPage:
        l.button(b.graphics_back);
        l.button(b.graphics_advanced);
        for (Button &x : b.presets) l.button(x);
        l.list(s.video_mode);
        l.button(b.switch_mode);
        l.list(s.hide_rider);
        l.list(s.rigid_camera);
        for (NumberSetting *x : {&s.fov, &s.first_person_height, &s.first_person_angle,
                                 &s.third_person_height, &s.third_person_distance, &s.volume,
                                 &s.comp_volume})
            l.slider(*x);
        break;
    case kMenuAdvancedGraphicsPage:
        l.button(b.advanced_back);
        l.slider(s.ground_detail);
        l.slider(s.ground_texture_detail);
        l.list(s.ground_texture_dim);
        l.list(s.ground_mipmaps);
        l.list(s.texture_compress);
        l.list(s.render_texture);
        l.list(s.use_shader);
        l.slider(s.model_detail);
        l.slider(s.model_texture_detail);
        l.slider(s.roost_density);
        l.list(s.lens_flare);
        l.list(s.reflections);
        break;
    case kMenuMultiplayerPage:
        l.button(b.multi_back);
        l.button(b.multi_connect);
        l.button(b.multi_restart);
        l.text(s.server_name);
        break;
    // The chat line is item 0, and kBackPage gives -1 here, so item 0 is no way back on this page.
    case kMenuChatPage:
        l.text(m.chat_line);
        break;
    default:
        break;
    }
    return l.n;
}

// ---- Navigation ----

bool key_up(int code) {
    // A negative code never counts as up or down, whatever menu_keys() holds.
    return code >= 0 && code == menu_keys().up;
}
bool key_down(int code) {
    return code >= 0 && code == menu_keys().down;
}

// "down" adds one, "up" takes one away; hovered stays on the page's items.
void navigate(int code, int count) {
    // With count 5 and hovered 4, "down" gives 5 and the clamp keeps 4; with count 0 the upper
    // bound max(0, -1) leaves hovered at 0.
    MenuState &m = g_menu;
    if (key_down(code)) m.hovered++;
    if (key_up(code)) m.hovered--;
    m.hovered = std::clamp(m.hovered, 0, std::max(0, count - 1));
}

// Moves hovered off the items that cannot be chosen, in the key's direction ("up"
// upward, anything else downward); past the last item the movement turns upward. Then
// hovered stays on the page's items.
void skip_unchoosable(int code, int count, const std::function<bool(int)> &choosable) {
    // h walks in the key's direction while it is on an item that cannot be chosen; if it ran off
    // the end it is searched backward from the last item, if off the start forward from item 0. On
    // a last picker page of 3 entries, "down" from row 4 walks 5 .. 21 and lands on Next (22);
    // "up" from 22 walks 21 down to 4.
    MenuState &m = g_menu;
    int dir = key_up(code) ? -1 : 1;
    int h = m.hovered;
    while (h >= 0 && h < count && !choosable(h)) h += dir;
    if (h >= count)
        for (h = count - 1; h > 0 && !choosable(h);) --h;
    if (h < 0)
        for (h = 0; h < count - 1 && !choosable(h);) ++h;
    m.hovered = std::clamp(h, 0, count - 1);
}

// The number of pages of a list of count entries (at least one).
int page_count(int count) {
    // count 0 gives max(1, 19 / 20) = 1 page; 41 entries give (41 + 19) / 20 = 3.
    return std::max(1, (count + kPageRows - 1) / kPageRows);
}

// Rows first_row .. first_row + 19 of a paged list: on its last page, empty rows are
// skipped.
void paged_navigation(int code, int count, int first_row, int next, int entries, int page) {
    // Moves first, then on the last page pushes hovered off the empty rows; items before first_row
    // and from next on stay choosable, so the back, previous and Next items are never skipped.
    navigate(code, count);
    // The entries shown on this page: 45 entries on page 2 leave 45 - 40 = 5 rows used; a page
    // past the end gives 0.
    int used = std::min(kPageRows, std::max(0, entries - kPageRows * page));
    // Pages before the last are full, so no row needs skipping there.
    bool last_page = entries - kPageRows * page <= kPageRows;
    if (!last_page) return;
    skip_unchoosable(code, count, [&](int i) { return i < first_row + used || i >= next; });
}

// Row r shows texts[kPageRows * page + r]; rows past the end get an empty label, which the page
// handlers treat as a row that cannot be chosen.
void rows_fill(PageEntry *rows, const std::vector<std::string> &texts, int page) {
    for (int r = 0; r < kPageRows; ++r) {
        std::size_t i = std::size_t(kPageRows * page + r);
        rows[r].label = i < texts.size() ? texts[i] : std::string();
    }
}

// ---- Applying a setup change to the local bike ----

// The bike of the viewed slot when it is simulated here for the local player.
Bike *local_bike() {
    // Null when the viewed slot has no bike or its kind is not kRiderLocal, so setup changes never
    // reach any other slot's bike.
    const RiderSlot &rs = session_slot(session().camera_slot);
    return rs.bike && rs.kind == kRiderLocal ? rs.bike : nullptr;
}
void apply_setup() {
    // Pushes the whole setup to the local bike, not just the value that changed.
    if (Bike *b = local_bike()) setup_apply(b);
}
void description_changed() {
    // Called after edits to the rider's name, number, bike or graphics.
    net_description_changed();
}

// The list's value handed to the bike's setter (items 15 .. 24 of the bike setup page;
// the last three only act through their users).
void apply_flag_list(int item) {
    // Values come from setup_values() rather than from the lists' indices; items 21, 23 and 24
    // have no case, so their change stays in the settings only.
    Bike *b = local_bike();
    if (!b) return;
    const SetupValues v = setup_values();
    switch (item) {
    case 15:
        bike_set_arcade(b, v.arcade);
        break;
    case 16:
        bike_set_front_antilock(b, v.front_antilock);
        break;
    case 17:
        bike_set_rear_antilock(b, v.rear_antilock);
        break;
    case 18:
        bike_set_stop_wheelies(b, v.stop_wheelies);
        break;
    case 19:
        bike_set_auto_shift(b, v.auto_shift);
        break;
    case 20:
        bike_set_auto_dab(b, v.auto_dab);
        break;
    case 22:
        bike_set_auto_align(b, v.auto_align);
        break;
    default:
        break;
    }
}

// ---- Sessions ----

bool no_track_to_ride() {
    // Every session start goes through here first, since each one needs a track from
    // settings().track.
    if (!settings().track.choices.empty()) return false;
    show_message("No track is installed: there is nothing to ride on");
    return true;
}

void start_new_race() {
    if (no_track_to_ride()) return;
    Settings &st = settings();
    // The menu is closed before the session starts, whether or not session_start succeeds.
    g_menu.page = kMenuClosed;
    int *lineup = race_lineup();
    lineup_from_settings(lineup);
    net_leave();
    // The time limit is minutes turned into steps: 2.5 minutes gives 150 * kStepsPerSecond. Record
    // index 1 means record.
    bool started = session_start(lineup, false, st.record.index == 1,
                                 int(st.minutes.value * 60 * kStepsPerSecond),
                                 int(st.laps.value), st.skill.index);
    if (started)
        log_printf("New race on %s: %d riders\n", settings_track_id().c_str(), session_rider_count());
    // The next race starts the lineup rotated; the gates show where everyone went.
    lineup_rotate(lineup, process_flags().lineup_rotation);
    // Rotation runs even when the start failed; the first kGateCount rotated lineup entries are
    // written back into the gate lists, held to 0 .. 4.
    for (int i = 0; i < kGateCount; ++i) st.gates[i].index = std::clamp(lineup[i], 0, 4);
}

void start_time_trial() {
    if (no_track_to_ride()) return;
    g_menu.page = kMenuClosed;
    net_leave();
    // No lineup, no recording, no time limit, and kTimeTrialLaps laps so the lap count never ends
    // it.
    if (session_start(nullptr, false, false, 0, kTimeTrialLaps, settings().skill.index))
        log_printf("Time trial on %s\n", settings_track_id().c_str());
}

void play_demo_row(int row) {
    MenuState &m = g_menu;
    const DemoList &dl = demo_list();
    // The absolute demo index: page 1, row 3 gives 20 + 3 = 23; a row past the list does nothing.
    std::size_t index = std::size_t(kPageRows * m.demo_page + row);
    if (index >= dl.names.size()) return;
    const Settings &st = settings();
    std::string name = "@" + dl.names[index];
    // Zero-filled lineup; only "Race Against" places kSlotHuman, in the slot whose gate list chose
    // it.
    int lineup[kSlotCount] = {};
    bool record = false;
    if (st.playback_mode.index == 1) { // "Race Against"
        lineup[menu_race_against_slot()] = kSlotHuman;
        record = st.record.index == 1;
        // Recording is refused when the demo played has the name a recording would use.
        if (record && demo_is_default_name(name)) {
            show_message("Can't record and play from same file - recording disabled");
            record = false;
        }
    }
    m.page = kMenuClosed;
    net_leave();
    // The play file is set only for session_start and cleared right after, so later sessions do
    // not pick it up.
    demo_set_play_file(name);
    bool started = session_start(lineup, true, record, 0, kPlaybackLaps, st.skill.index);
    demo_set_play_file(std::string());
    if (!started) return;
    if (st.playback_mode.index == 1)
        log_printf("Playback of %s, raced against in slot %d%s\n", name.c_str(),
                   menu_race_against_slot(), demo_recording() ? ", recorded" : "");
    else
        log_printf("Playback of %s\n", name.c_str());
}

// ---- Multiplayer actions ----

void connect_or_disconnect() {
    MenuState &m = g_menu;
    // The same button connects and disconnects; while connected the typed address is ignored.
    if (net_connected()) {
        net_menu_disconnect();
        return;
    }
    Settings &st = settings();
    const std::string text = st.server_name.text;
    if (text.empty()) {
        show_message("Type the server's address into \"Server\" first");
        return;
    }
    // The history is newest first: a new address shifts the others down one, the oldest is
    // dropped, and browsing restarts at -1. Connecting again to the newest address leaves the
    // history as it is.
    if (text != st.server_history[0]) {
        for (int i = kServerHistoryCount - 1; i > 0; --i) st.server_history[i] = st.server_history[i - 1];
        st.server_history[0] = text;
        m.server_history_index = -1;
    }
    net_connect(text.c_str());
    go_page(kMenuClosed);
}

// "page up" / "page down" on the "Server" field browse the history.
bool server_history_key(int code) {
    const MenuKeys &k = menu_keys();
    MenuState &m = g_menu;
    Settings &st = settings();
    TextSetting &t = st.server_name;
    int &i = m.server_history_index;
    // "page up" goes to older entries. From -1 it shows entry 0, or entry 1 when entry 0 already
    // equals the field; reaching an empty entry steps i back and leaves the text unchanged.
    if (code >= 0 && code == k.page_up) {
        i = std::min(i + 1, kServerHistoryCount - 1);
        if (i == 0 && st.server_history[0] == t.text) i = 1;
        if (st.server_history[i].empty())
            --i;
        else
            t.text = st.server_history[i];
    } else if (code >= 0 && code == k.page_down) {
        // "page down" from entry 0 only leaves browsing (i = -1) and keeps the text; from a later
        // entry it shows the next newer one.
        if (i == 0) {
            i = -1;
        } else if (i > 0) {
            --i;
            t.text = st.server_history[i];
        }
    } else {
        return false;
    }
    // A history entry can be shorter than the text it replaced, so the cursor is pulled back into
    // it.
    t.cursor = std::min(t.cursor, int(t.text.size()));
    return true;
}

// ---- The pages ----

const Pointer &pointer() {
    return g_menu.pointer;
}
bool activates(int code, const MenuItem &item) {
    return key_activates(code, menu_item_rect(item), pointer());
}

// The item's widget keys for lists and sliders; true when the value changed.
bool value_keys(int code, const MenuItem &item) {
    // Text fields are included too; a text key always returns whatever text_key reports.
    if (item.kind == ItemKind::list)
        return list_key(*static_cast<ChoiceSetting *>(item.widget), code, pointer());
    if (item.kind == ItemKind::slider)
        return slider_key(*static_cast<NumberSetting *>(item.widget), code, pointer());
    if (item.kind == ItemKind::text) return text_key(*static_cast<TextSetting *>(item.widget), code);
    return false;
}

// A list that opens the picker: the opening keys, else left and right cycle it. True
// when the selection changed by cycling.
bool picker_list_keys(int code, ChoiceSetting &list, const char *title, PickerChoose choose) {
    // The current page becomes the picker's return page, so Cancel and a choice both come back
    // here.
    int here = g_menu.page;
    if (list_opens_picker(list, code)) {
        picker_open(&list, title, choose, here);
        // Opening the picker changes nothing yet; the picker's choose callback makes the change
        // later.
        return false;
    }
    return list_cycle_key(list, code);
}

void main_page(int code, const MenuItem &item) {
    if (!activates(code, item)) return;
    // The clamp keeps an index into the nine targets even if b.main had more buttons.
    int target = kMainTargets[std::clamp(g_menu.hovered, 0, 8)];
    if (target == kMenuPlaybackPage) {
        // Demos recorded since the start (the last race's) are listed too.
        vfs_refresh();
        demo_list_build();
        // A shorter demo list after the rebuild could leave demo_page past its last page; it is
        // pulled back before the rows are filled.
        g_menu.demo_page = std::min(g_menu.demo_page, page_count(int(demo_list().names.size())) - 1);
        menu_demo_rows_fill();
    }
    if (target == kMenuSeriesListPage) menu_series_rows_fill();
    go_page(target);
    // The character of the same key press must not end the program at once.
    if (target == kMenuQuitPage) g_menu.page_guard = true;
}

void new_race_page(int code, const MenuItem &item) {
    // Item 0 never gets here (menu_input handles the way back); items from 3 on (record, skill,
    // minutes, laps, gates) only take value keys.
    int h = g_menu.hovered;
    if (h == 1) {
        if (activates(code, item)) start_new_race();
    } else if (h == 2) {
        picker_list_keys(code, settings().track, "Choose Track", picker_choose_index);
    } else if (h >= 3) {
        value_keys(code, item);
    }
}

void time_trial_page(int code, const MenuItem &item) {
    int h = g_menu.hovered;
    if (h == 1) {
        if (activates(code, item)) start_time_trial();
    } else if (h == 2) {
        picker_list_keys(code, settings().track, "Choose Track", picker_choose_index);
    } else if (h >= 3) {
        value_keys(code, item);
    }
}

void picker_page(int code, const MenuItem &item) {
    MenuState &m = g_menu;
    int h = m.hovered;
    if (!activates(code, item)) return;
    // A picker opened without a list has no entries, a single page and no choices.
    int entries = m.picker_list ? int(m.picker_list->choices.size()) : 0;
    if (h == 0) {
        go_page(m.picker_return); // "Cancel"
        return;
    }
    if (h == 1 || h == kPickerNext) {
        int last = page_count(entries) - 1;
        m.picker_page = std::clamp(m.picker_page + (h == 1 ? -1 : 1), 0, last);
        if (m.picker_list) rows_fill(m.picker_rows, m.picker_list->choices, m.picker_page);
        return;
    }
    // Activating an empty row does nothing and keeps the picker open.
    if (h >= kPickerFirstRow && h < kPickerNext && m.picker_rows[h - kPickerFirstRow].label.empty())
        return;
    // The page goes back before choose runs; the index is absolute: page 1, item 5 gives 20 + 5 -
    // 2 = 23.
    go_page(m.picker_return);
    if (h >= kPickerFirstRow && h < kPickerNext && m.picker_list && m.picker_choose)
        m.picker_choose(*m.picker_list, kPageRows * m.picker_page + h - kPickerFirstRow);
}

void playback_page(int code, const MenuItem &item) {
    MenuState &m = g_menu;
    int h = m.hovered;
    // The mode list (item 1) takes value keys, not activation; everything else on the page needs
    // an activating code.
    if (h == 1) {
        value_keys(code, item);
        return;
    }
    if (!activates(code, item)) return;
    if (h == 2 || h == kPlaybackNext) {
        int last = page_count(int(demo_list().names.size())) - 1;
        m.demo_page = std::clamp(m.demo_page + (h == 2 ? -1 : 1), 0, last);
        menu_demo_rows_fill();
    } else if (h > 2 && h < kPlaybackNext && !m.demo_rows[h - kPlaybackFirstRow].label.empty()) {
        play_demo_row(h - kPlaybackFirstRow);
    }
}

// The points series list: its pages, and a title opens that series' standings page.
void series_list_page(int code, const MenuItem &item) {
    MenuState &m = g_menu;
    SeriesState &ss = series_state();
    int h = m.hovered;
    if (!activates(code, item)) return;
    if (h == 1 || h == kSeriesNext) {
        // The page is held between 0 and the last page that series_list_pages reports.
        ss.list_page = std::clamp(ss.list_page + (h == 1 ? -1 : 1), 0, series_list_pages() - 1);
        menu_series_rows_fill();
    } else if (h >= kSeriesFirstRow && h < kSeriesNext &&
               !m.series_rows[h - kSeriesFirstRow].label.empty()) {
        series_choose(kPageRows * ss.list_page + h - kSeriesFirstRow);
        go_page(kMenuSeriesPage);
    }
}

// The standings page: "Enter Next Event" and "Practice Next Event" close the menu and
// start the selected series' next event (entering does nothing while that series' event
// runs); "Reset Points" forgets its recorded events, in memory.
void series_standings_page(int code, const MenuItem &item) {
    int h = g_menu.hovered;
    // Item 0 is also guarded here, though menu_input already handles it.
    if (h == 0 || !activates(code, item)) return;
    if (h == 3) {
        series_reset_points();
        return;
    }
    const SeriesState &ss = series_state();
    // Entering is refused while the selected series is the one in progress; the menu then stays
    // open.
    if (h == 1 && ss.selected == ss.in_progress) return;
    go_page(kMenuClosed);
    if (h == 1)
        series_enter_next_event();
    else
        series_practice_next_event();
}

void bike_setup_page(int code, const MenuItem &item) {
    MenuState &m = g_menu;
    SetupSettings &u = settings().setup;
    int h = m.hovered;
    if (h == 1 || h == 2) {
        if (activates(code, item)) go_page(h == 1 ? kMenuSuspensionPage : kMenuStabilityPage);
        return;
    }
    if (h == 3) {
        // Cycling with left and right changes the bike here, so the change is reported here; a
        // choice made in the picker is reported by picker_choose_bike.
        if (picker_list_keys(code, u.bike, "Choose Bike", picker_choose_bike)) {
            settings_bike_changed();
            description_changed();
        }
        return;
    }
    if (h == 4 || h == 5) {
        // The description is reported after every key, whether or not the text changed.
        text_key(h == 4 ? u.name : u.number, code);
        description_changed();
        return;
    }
    // Items 6 .. 9 are the four graphics lists; h - 6 picks the matching picker title.
    if (h >= 6 && h <= 9) {
        static const char *const kTitles[] = {"Choose Riding Gear", "Choose Helmet",
                                              "Choose Bike Graphics", "Choose Wheel Graphics"};
        picker_list_keys(code, *static_cast<ChoiceSetting *>(item.widget), kTitles[h - 6],
                         picker_choose_index);
        description_changed();
        return;
    }
    if (h == 10) {
        // "*" on the stability slider opens the advanced stability page instead of changing the
        // slider.
        if (code == kCharStar) {
            go_page(kMenuStabilityPage);
            return;
        }
        // A changed stability value also resets the assists through assist_from_stability before
        // the whole setup is applied.
        if (slider_key(u.stability, code, pointer())) assist_from_stability(u.stability.value);
        apply_setup();
        return;
    }
    if (h >= 11 && h <= 14) {
        value_keys(code, item);
        apply_setup();
        return;
    }
    if (h >= 15) {
        value_keys(code, item);
        apply_flag_list(h);
    }
}

void suspension_page(int code, const MenuItem &item) {
    // Item 0 is the way back, handled before this is called; the guard keeps it from applying the
    // setup.
    if (g_menu.hovered == 0) return;
    value_keys(code, item);
    apply_setup();
}

void stability_page(int code, const MenuItem &item) {
    // Slider item h is stability_sliders()[h - 1]; only item 0 is excluded, which relies on the
    // page having 16 items.
    int h = g_menu.hovered;
    if (h == 0) return;
    value_keys(code, item);
    const StabilitySlider &s = stability_sliders()[h - 1];
    // The value is handed over after every key, changed or not; 30 degrees become 30 * 0.01745 =
    // 0.5236 radians.
    if (Bike *b = local_bike())
        s.set(b, float(s.slider->value * (s.degrees ? kRadiansPerDegree : 1.0)));
}

void controls_page(int code, const MenuItem &item) {
    const MenuKeys &k = menu_keys();
    int h = g_menu.hovered;
    if (h == 0 || code < 0) return;
    // Enter or keypad enter anywhere, or cursor_left only while the pointer is inside the row,
    // starts capturing a new key for binding h - 1.
    bool start = code == k.enter || code == k.keypad_enter ||
                 (code == k.cursor_left && rect_contains(menu_item_rect(item), pointer().x, pointer().y));
    if (start && g_hooks.capture_begin) g_hooks.capture_begin(h - 1);
}

void switch_video_mode() {
    const Settings &st = settings();
    Window *w = window_current();
    if (!w) return;
    // Index 1 is a window at the saved xres by yres; every other index asks for full screen at
    // video_mode_sizes[index], or 0 by 0 when the index is out of range.
    if (st.video_mode.index == 1) {
        video_mode_request(w, st.xres, st.yres, 0);
        return;
    }
    std::size_t i = std::size_t(std::max(0, st.video_mode.index));
    VideoMode mode = i < st.video_mode_sizes.size() ? st.video_mode_sizes[i] : VideoMode{0, 0, 0};
    video_mode_request(w, mode.width, mode.height, kWindowFullscreen);
}

void graphics_page(int code, const MenuItem &item) {
    int h = g_menu.hovered;
    if (h == 1) {
        if (activates(code, item)) go_page(kMenuAdvancedGraphicsPage);
    } else if (h >= 2 && h <= 5) {
        if (activates(code, item)) graphics_preset_apply(settings(), kPresetCompatibility + h - 2);
    } else if (h == 7) {
        // Changing the video mode list only stores the choice; the mode changes when this button
        // is activated.
        if (activates(code, item)) switch_video_mode();
    } else if (h > 0) {
        value_keys(code, item);
    }
}

void advanced_graphics_page(int code, const MenuItem &item) {
    int h = g_menu.hovered;
    // Only a changed value goes further; roost density and reflections take effect at once, the
    // other settings are only stored.
    if (h == 0 || !value_keys(code, item)) return;
    Settings &st = settings();
    if (item.widget == &st.roost_density) roost_count_set(int(st.roost_density.value));
    if (item.widget == &st.reflections) render_settings().reflections = st.reflections.index == 1;
}

void multiplayer_page(int code, const MenuItem &item) {
    int h = g_menu.hovered;
    if (h == 1) {
        if (activates(code, item)) connect_or_disconnect();
    } else if (h == 2) {
        // Restart closes the menu only when the request is made.
        if (!activates(code, item)) return;
        net_request_restart();
        go_page(kMenuClosed);
    } else if (h == 3) {
        // The history keys come first; any other code edits the field.
        if (!server_history_key(code)) text_key(settings().server_name, code);
    }
}

void chat_page(int code) {
    if (code < 0) return;
    // An installed console_key hook takes every code instead of the chat line.
    if (g_hooks.console_key)
        g_hooks.console_key(code);
    else
        text_key(g_menu.chat_line, code);
}

// A pad's "back" button: the page's way back (the picker's Cancel); the chat page
// closes; the quit page goes back to the main page.
void menu_back() {
    // Pages whose kBackPage is -1 and that are not handled by name (the main page) ignore "back".
    MenuState &m = g_menu;
    if (m.page == kMenuChatPage)
        go_page(kMenuClosed);
    else if (m.page == kMenuQuitPage)
        go_page(kMenuMainPage);
    else if (m.page == kMenuPickerPage)
        go_page(m.picker_return);
    else if (m.page >= 0 && m.page < kMenuPageCount && kBackPage[m.page] >= 0)
        go_page(kBackPage[m.page]);
}

} // namespace

TextSetting MenuState::chat_line_field() {
    // Insert mode, a "> " label and kChatLineMax as the length limit.
    TextSetting t;
    t.label = "> ";
    t.max_length = kChatLineMax;
    t.insert = true;
    return t;
}

MenuState &menu_state() {
    return g_menu;
}

const char *menu_page_title(int page) {
    static const char *const kTitles[kMenuPageCount] = {
        "main",
        "New Race",
        "picker",
        "Playback Race",
        "Points Series",
        "series standings",
        "Time Trial",
        "Bike Setup",
        "Suspension and Gearing",
        "Advanced Stability Setup",
        "Customize Controls",
        "Graphics/Sound Setup",
        "Advanced Graphics Setup",
        "Multiplayer",
        "chat",
        "quit",
    };
    // Any page outside 0 .. kMenuPageCount - 1, kMenuClosed included, is named "closed".
    return page >= 0 && page < kMenuPageCount ? kTitles[page] : "closed";
}

void menu_hooks_install(const MenuHooks &hooks) {
    g_hooks = hooks;
}
const MenuHooks &menu_hooks() {
    return g_hooks;
}

int menu_page_items(int page, MenuItem *out) {
    return build_items(page, out);
}

int menu_page_item_count(int page) {
    // The items are built into a scratch array only to count them.
    MenuItem items[kMenuMaxItems];
    return build_items(page, items);
}

// Returns a reference into the widget, so callers can both read and store the item's rect; a
// binding falls out of the switch to the return after it.
ItemRect &menu_item_rect(const MenuItem &item) {
    switch (item.kind) {
    case ItemKind::button:
        return static_cast<Button *>(item.widget)->rect;
    case ItemKind::entry:
        return static_cast<PageEntry *>(item.widget)->rect;
    case ItemKind::list:
        return static_cast<ChoiceSetting *>(item.widget)->rect;
    case ItemKind::slider:
        return static_cast<NumberSetting *>(item.widget)->rect;
    case ItemKind::text:
        return static_cast<TextSetting *>(item.widget)->rect;
    case ItemKind::binding:
        break;
    }
    return static_cast<ControlBinding *>(item.widget)->rect;
}

MenuButtons &menu_buttons() {
    return g_buttons;
}

void menu_input(int code) {
    MenuState &m = g_menu;
    // page_guard blocks every code until it is cleared, which main_page sets on entering the quit
    // page.
    if (m.page_guard || m.page == kMenuClosed) return;
    // "Back" skips navigation and the handlers.
    if (code == kMenuBackCode) {
        menu_back();
        return;
    }
    MenuItem items[kMenuMaxItems];
    // Items are rebuilt on each input, so they follow the current settings and pages.
    int count = build_items(m.page, items);
    switch (m.page) {
    case kMenuPickerPage: {
        int entries = m.picker_list ? int(m.picker_list->choices.size()) : 0;
        paged_navigation(code, count, kPickerFirstRow, kPickerNext, entries, m.picker_page);
        break;
    }
    case kMenuPlaybackPage:
        paged_navigation(code, count, kPlaybackFirstRow, kPlaybackNext,
                         int(demo_list().names.size()), m.demo_page);
        break;
    // Previous and Next can be chosen only when such a page exists; rows only up to the page's
    // used count; items before the rows stay choosable.
    case kMenuSeriesListPage: {
        navigate(code, count);
        int first = 0, used = 0;
        series_list_page_entries(series_state().list_page, first, used);
        bool has_prev = series_state().list_page > 0;
        bool has_next = series_state().list_page < series_list_pages() - 1;
        skip_unchoosable(code, count, [&](int i) {
            if (i == 1) return has_prev;
            if (i == kSeriesNext) return has_next;
            return i < kSeriesFirstRow + used;
        });
        break;
    }
    // No navigation here: up and down reach the chat line as keys.
    case kMenuChatPage:
        break; // every code is the chat line's
    default:
        navigate(code, count);
        break;
    }
    // The code has already moved the hover by now; on the quit page any code but a drag requests
    // the end.
    if (m.page == kMenuQuitPage) {
        // Any key ends the program; a drag is no key (a button held since "Quit" moved).
        if (code != kMenuDragCode) m.quit_requested = true;
        return;
    }
    if (count == 0) return;
    // Navigation runs before the handler, so the same code that moved the hover is also handed to
    // the newly hovered item.
    const MenuItem &item = items[std::clamp(m.hovered, 0, count - 1)];
    int back = m.page >= 0 && m.page < kMenuPageCount ? kBackPage[m.page] : -1;
    // Item 0 is handled here for every page with a way back, so the page handlers never see it
    // there.
    if (m.hovered == 0 && back >= 0) {
        if (activates(code, item)) go_page(back);
        return;
    }
    switch (m.page) {
    case kMenuMainPage:
        main_page(code, item);
        break;
    case kMenuNewRacePage:
        new_race_page(code, item);
        break;
    case kMenuPickerPage:
        picker_page(code, item);
        break;
    case kMenuPlaybackPage:
        playback_page(code, item);
        break;
    case kMenuSeriesListPage:
        series_list_page(code, item);
        break;
    case kMenuSeriesPage:
        series_standings_page(code, item);
        break;
    case kMenuTimeTrialPage:
        time_trial_page(code, item);
        break;
    case kMenuBikeSetupPage:
        bike_setup_page(code, item);
        break;
    case kMenuSuspensionPage:
        suspension_page(code, item);
        break;
    case kMenuStabilityPage:
        stability_page(code, item);
        break;
    case kMenuControlsPage:
        controls_page(code, item);
        break;
    case kMenuGraphicsPage:
        graphics_page(code, item);
        break;
    case kMenuAdvancedGraphicsPage:
        advanced_graphics_page(code, item);
        break;
    case kMenuMultiplayerPage:
        multiplayer_page(code, item);
        break;
    case kMenuChatPage:
        chat_page(code);
        break;
    default:
        break;
    }
}

int menu_item_at(int x, int y) {
    const MenuState &m = g_menu;
    if (m.page == kMenuClosed) return -1;
    MenuItem items[kMenuMaxItems];
    int count = build_items(m.page, items);
    // The first item whose rect holds the point wins; -1 when none does or the menu is closed.
    for (int i = 0; i < count; ++i)
        if (rect_contains(menu_item_rect(items[i]), x, y)) return i;
    return -1;
}

void menu_pointer(int x, int y, bool moved, bool button_held, bool capturing) {
    MenuState &m = g_menu;
    // The pointer is always recorded, so activates tests key presses against the latest position
    // even when the menu is closed.
    m.pointer = Pointer{x, y};
    if (m.page == kMenuClosed || !moved) return;
    // A move with the button held is a drag, sent through menu_input as kMenuDragCode so the
    // hovered widget can follow it; the hover itself stays.
    if (button_held) {
        menu_input(kMenuDragCode);
        return;
    }
    // While a key is being captured, pointer moves leave the hovered binding unchanged.
    if (capturing) return;
    int i = menu_item_at(x, y);
    if (i >= 0) m.hovered = i;
}

void picker_open(ChoiceSetting *list, const char *title, PickerChoose choose, int return_page) {
    MenuState &m = g_menu;
    m.picker_list = list;
    m.picker_title = title ? title : "";
    m.picker_choose = choose;
    m.picker_return = return_page;
    m.picker_page = 0;
    static const std::vector<std::string> kNoChoices;
    // A null list gives empty rows, which cannot be chosen.
    rows_fill(m.picker_rows, list ? list->choices : kNoChoices, 0);
    go_page(kMenuPickerPage);
}

void picker_choose_index(ChoiceSetting &list, int index) {
    // An index outside the choices leaves the list unchanged.
    if (index >= 0 && index < int(list.choices.size())) list.index = index;
}

void picker_choose_bike(ChoiceSetting &list, int index) {
    // Choosing the bike already selected does nothing, so the bike change and description are
    // reported only for a real change.
    if (index < 0 || index >= int(list.choices.size()) || index == list.index) return;
    list.index = index;
    settings_bike_changed();
    description_changed();
}

void menu_demo_rows_fill() {
    rows_fill(g_menu.demo_rows, demo_list().display, g_menu.demo_page);
}

// A series with an empty title is listed by its file name, so that its row can be chosen.
void menu_series_rows_fill() {
    // Rows are filled from series_list_page_entries, which works in pages of kSeriesListPageSize,
    // so both sizes must be equal.
    static_assert(kSeriesListPageSize == kPageRows, "one page of the series list is one page of rows");
    const SeriesState &ss = series_state();
    int first = 0, count = 0;
    series_list_page_entries(ss.list_page, first, count);
    for (int r = 0; r < kPageRows; ++r) {
        std::string label;
        if (r < count) {
            const PointsSeries &s = ss.list[std::size_t(first + r)];
            label = s.title.empty() ? s.name : s.title;
        }
        g_menu.series_rows[r].label = label;
    }
}

int menu_race_against_slot() {
    const Settings &st = settings();
    // The first gate whose list chose kSlotHuman; slot 0 when no gate did.
    for (int i = 0; i < kGateCount; ++i)
        if (st.gates[i].index == kSlotHuman) return i;
    return 0;
}
