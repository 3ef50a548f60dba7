// The menu: which page is open, the hovered item, the picker, the paged lists, the
// server history browsing, and what every page does with the key codes the main loop
// hands it (navigation, widget keys, page changes, starting sessions, connecting).
// Drawing is in ui/menu_draw.h. Main thread only.
#pragma once
#include "ui/widgets.h"

#include <string>
#include <vector>

constexpr int kMenuClosed = -1;
enum MenuPage : int {
    kMenuMainPage = 0,
    kMenuNewRacePage = 1,
    kMenuPickerPage = 2,
    kMenuPlaybackPage = 3,
    kMenuSeriesListPage = 4,
    kMenuSeriesPage = 5,
    kMenuTimeTrialPage = 6,
    kMenuBikeSetupPage = 7,
    kMenuSuspensionPage = 8,
    kMenuStabilityPage = 9,
    kMenuControlsPage = 10,
    kMenuGraphicsPage = 11,
    kMenuAdvancedGraphicsPage = 12,
    kMenuMultiplayerPage = 13,
    kMenuChatPage = 14,
    kMenuQuitPage = 15,
    kMenuPageCount = 16
};

constexpr int kPageRows = 20;       // rows of one page of a paged list
constexpr int kMenuMaxItems = 47;   // the New Race page's items
constexpr int kChatLineMax = 119;   // characters of the chat line
constexpr int kChatScrollMax = 950; // lines the chat page's log can be moved back

// What choosing a picker entry does with the list and the chosen index.
using PickerChoose = void (*)(ChoiceSetting &list, int index);

struct MenuState {
    int page = kMenuClosed;      // open page, kMenuClosed when no menu is open
    int hovered = 0;             // current item of the page; 0 = first item
    bool page_guard = false;     // set after a page change: ignore the rest of the frame's keys
    bool quit_requested = false; // set by the quit page (and the window's close); ends the loop
    Pointer pointer;             // where the mouse pointer is, for "cursor-left" and drags

    // The picker: the list chosen from, its title, what choosing does, where it returns.
    ChoiceSetting *picker_list = nullptr;
    std::string picker_title;
    PickerChoose picker_choose = nullptr;
    int picker_return = kMenuMainPage;
    int picker_page = 0;
    PageEntry picker_rows[kPageRows];

    // "Playback Race": the demo list's page and rows.
    int demo_page = 0;
    PageEntry demo_rows[kPageRows];

    // "Points Series": the rows of the list's page. The series, the list's page and the
    // series shown on the standings page are the points series layer's (race/series.h).
    PageEntry series_rows[kPageRows];

    int server_history_index = -1; // -1 .. 15: the "Server" entry being browsed

    // The chat page: its line and how far its log is moved back.
    TextSetting chat_line = chat_line_field();
    int chat_scroll = 0;

    static TextSetting chat_line_field();
};

MenuState &menu_state();

// A page's title as drawn ("New Race", ...); pages without one are named in lower case
// ("main", "picker", "series standings", "chat", "quit"), and kMenuClosed is "closed".
const char *menu_page_title(int page);

// What the menu needs from the layers above it, filled once by the program's wiring.
// A null entry is a part that is not there yet: the menu does without it.
struct MenuHooks {
    // The input layer's binding capture: begin for a control (settings().controls index),
    // and the control being captured now (-1 none).
    bool (*capture_begin)(int control) = nullptr;
    int (*capture_control)() = nullptr;
    // The console: every code the chat page receives (it runs the line, walks its history,
    // scrolls the log and edits the line). Without it the line only takes the text field
    // keys.
    void (*console_key)(int code) = nullptr;
    // The track editor's unsaved changes, warned of on the quit page.
    bool (*editor_track_modified)() = nullptr;
};
void menu_hooks_install(const MenuHooks &hooks);
const MenuHooks &menu_hooks();

// ---- The items of the pages ----

enum class ItemKind { button, entry, list, slider, text, binding };
struct MenuItem {
    ItemKind kind;
    void *widget; // Button, PageEntry, ChoiceSetting, NumberSetting, TextSetting, ControlBinding
};
// The open page's items in index order (at most kMenuMaxItems); the count.
int menu_page_items(int page, MenuItem *out);
int menu_page_item_count(int page);
ItemRect &menu_item_rect(const MenuItem &item);
// Every page's buttons (their labels are fixed; "Connect" reads "Disconnect" while a
// socket is open, which the drawing says).
struct MenuButtons {
    Button main[9] = {{"New Race", {}},          {"Playback Race", {}}, {"Points Series", {}},
                      {"Time Trial", {}},        {"Multiplayer", {}},   {"Bike Setup", {}},
                      {"Graphics/Sound Setup", {}}, {"Customize Controls", {}}, {"Quit", {}}};
    Button race_back{"Back to Main Menu", {}}, race_start{"Start", {}};
    Button picker_cancel{"Cancel", {}}, picker_prev{"Prev Page", {}}, picker_next{"Next Page", {}};
    Button playback_back{"Back to Main Menu", {}}, playback_prev{"Prev Page", {}},
        playback_next{"Next Page", {}};
    Button series_back{"Back to Main Menu", {}}, series_prev{"Prev Page", {}},
        series_next{"Next Page", {}};
    Button standings_back{"Back to Points Series List", {}}, standings_enter{"Enter Next Event", {}},
        standings_practice{"Practice Next Event", {}}, standings_reset{"Reset Points", {}};
    Button trial_back{"Back to Main Menu", {}}, trial_start{"Start", {}};
    Button setup_back{"Back to Main Menu", {}}, setup_suspension{"Suspension and Gearing", {}},
        setup_stability{"Advanced Stability Setup", {}};
    Button suspension_back{"Back to Bike Setup Menu", {}};
    Button stability_back{"Back to Bike Setup Menu", {}};
    Button controls_back{"Back to Main Menu", {}};
    Button graphics_back{"Back to Main Menu", {}}, graphics_advanced{"Advanced Graphics Setup", {}};
    Button presets[4] = {{"Use Compatibility Settings", {}}, {"Use High FPS Settings", {}},
                         {"Use Normal Settings", {}}, {"Use High Detail Settings", {}}};
    Button switch_mode{"Switch To Selected Mode Now", {}};
    Button advanced_back{"Back to Graphics/Sound Menu", {}};
    Button multi_back{"Back to Main Menu", {}}, multi_connect{"Connect", {}},
        multi_restart{"Request Restart", {}};
};
MenuButtons &menu_buttons();

// ---- Input ----

// One key code while a menu is open (ignored while page_guard is set): navigation
// ("up", "down") within the page, then the code goes to the current item. The drag code
// and the pad's back code come from the program itself (ui/widgets.h).
void menu_input(int code);
// The index of the first item of the open page whose rectangle holds the point, or -1.
int menu_item_at(int x, int y);
// Once a frame, before its steps: the pointer's position; when it moved, a drag (left button
// held) goes to the current item, else (unless a binding is being captured) the item
// under the pointer becomes the hovered one (no item there: unchanged).
void menu_pointer(int x, int y, bool moved, bool button_held, bool capturing);

// Opens the picker on list: page 2, its first page of rows. return_page is the page the
// picker goes back to (Cancel or a choice).
void picker_open(ChoiceSetting *list, const char *title, PickerChoose choose, int return_page);
// Choose operations: select the index; choose a bike (only a different one: select it,
// rebuild "Bike Graphics" for it and mark the rider description changed).
void picker_choose_index(ChoiceSetting &list, int index);
void picker_choose_bike(ChoiceSetting &list, int index);

// The "Playback Race" rows from the demo list (race/demo.h), page demo_page.
void menu_demo_rows_fill();
// The series list rows from the loaded series' titles, on the series layer's list page.
void menu_series_rows_fill();

// The slot the menu's "Race Against" puts the player in: the first gate set to "Human",
// else slot 0.
int menu_race_against_slot();
