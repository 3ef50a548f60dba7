// The console: the chat page's line is both the chat to the race server and the program's
// command line. A line beginning with "/" or "\" is a command (display and camera options,
// rider setups by name, the demo's name, the track summary, the file index, the keyframe
// path of the keyframe camera); any other line is a chat message. Results are message
// lines. The line history and the keyframes live for the run and are never saved; the
// settings that commands change are written with the configuration at shutdown.
// Main thread only.
#pragma once
#include <limits>

constexpr int kLineHistoryEntries = 100;
constexpr int kLineHistoryChars = 120; // per entry, the terminator included
constexpr double kChatSpacing = 2.0;   // seconds of run time between accepted chat lines
constexpr int kSetupPathMax = 1023;    // "@setups/" + name, at most

struct ConsoleState {
    // Entry 0 is the line being edited, entries 1 .. count - 1 earlier lines, newest first.
    char history[kLineHistoryEntries][kLineHistoryChars] = {};
    int history_count = 1;    // 1 .. kLineHistoryEntries
    int history_position = 0; // the entry shown in the line, 0 .. count - 1
    // Run time of the last accepted chat line; none yet, so the first is never refused.
    double last_chat_time = -std::numeric_limits<double>::infinity();
};

ConsoleState &console_state();
// Back to the start of a run: an empty history (count 1), no chat line sent yet, an empty
// chat line not scrolled back, no keyframes and the keyframe camera off.
void console_reset();

// The chat page's key handling, given every code while the page is open (the line and
// the log's scroll are the menu's, MenuState::chat_line and chat_scroll): "enter" and
// "keypad enter" run the line (kept in the history and cleared when it was handled);
// "up" and "down" walk the history; "page up" and "page down" move the log back and
// forth (0 .. kChatScrollMax); other codes are the line's text field keys.
void console_line_key(int code);

// Runs one line. A chat line is refused (false) within 2 s of the last accepted one;
// otherwise it is sent as a reliable chat message, or "Not connected to server" is shown.
// A command runs when it matches the command table; false when nothing matched, or
// "pipe" / "camangle" without a bike in the viewed slot. An empty line does nothing (false).
bool console_execute(const char *line);
