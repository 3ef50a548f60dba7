/*
 * Holds one chat line; reset rebuilds it with the same factory used at startup.
 */
#include "ui/chat_line.h"

namespace {

ChatLine make_chat_line() {
    ChatLine c;
    c.line.label = "> ";
    c.line.max_length = kChatLineMaxLength;
    c.line.insert = true;
    return c;
}

ChatLine g_chat = make_chat_line();

} // namespace

ChatLine &chat_line() {
    return g_chat;
}

void chat_line_reset() {
    g_chat = make_chat_line();
}
