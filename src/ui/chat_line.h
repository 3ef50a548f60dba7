// The chat page's own state: its text line (the chat to the race server and the program's
// command line) and how many lines its message log is moved back. The console edits both;
// the chat page draws them. Main thread only.
#pragma once
#include "files/settings.h"

constexpr int kChatLineMaxLength = 119;
constexpr int kChatScrollMax = 950; // lines the log can be moved back (of a ring of 1000)

struct ChatLine {
    TextSetting line; // label "> ", 119 characters, insert mode
    int scroll = 0;   // 0 .. kChatScrollMax
};

ChatLine &chat_line();
// An empty line with the cursor at 0, not scrolled back.
void chat_line_reset();
