// The game as the main loop sees it: the loop's seam filled with the race, the network,
// the frame glue and the menu (game_loop_hooks), and the game's own parts of a step and a
// frame that the loop calls directly: the network step with its connection reports, the
// warp's next race, the previous and next rider keys, and the menu's cursor.
#pragma once
#include "core/mainloop.h"
#include "ui/menu.h"

// The loop's seam as the game fills it; with_window adds the window's frame (begin, draw,
// end) to what every run has. Start-up hands it to mainloop_init once.
LoopHooks game_loop_hooks(bool with_window);
// What the menu reaches above its layer: the binding capture and the console (the chat
// page's keys). Start-up installs it once.
MenuHooks game_menu_hooks();

// The network step: the client's poll, then what a person is told about the connection
// (why it failed; that the server does not answer, after 5 s and then every 10 s; a
// headless client gives up after 60 s), then the headless run's end online.
void game_network_step();
// --warp: the lineup rotates by one and the next race starts with the configured length.
void game_warp_restart();
// The previous (direction -1) or next (+1) rider of the running order becomes the viewed one.
void game_view_step(int direction);
// The previous and next rider keys while the viewed rider rides: with the "spy" setting,
// or online while warming up without a race slot of one's own.
bool game_view_switch_allowed();
// Once a frame with a window, before its steps: the cursor for the menu's hovering and
// dragging. With --debug each page shown is logged at once (a program driving the game
// waits for it).
void game_menu_frame();
