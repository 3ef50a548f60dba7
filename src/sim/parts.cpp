/*
 * Rejects texture names that are too long, rooted, contain "..", a backslash, control characters,
 * or start with "@/"; null passes.
 */
#include "sim/parts.h"

#include <cstring>

bool texture_name_safe(const char *name) {
    if (!name) return true;
    std::size_t n = std::strlen(name);
    if (n > 255) return false;
    if (name[0] == '/' || std::strstr(name, "..") || std::strchr(name, '\\')) return false;
    if (name[0] == '@' && name[1] == '/') return false;
    for (std::size_t i = 0; i < n; ++i)
        if ((unsigned char)name[i] < 32) return false;
    return true;
}
