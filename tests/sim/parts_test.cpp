/*
 * Runs texture_name_safe over a table of names: empty, plain and "@"-prefixed relative names pass,
 * while ".." steps, absolute paths, backslashes, newlines and a 300-character name fail.
 */
#include <string>

#include <gtest/gtest.h>

#include "sim/parts.h"

namespace {

TEST(Parts, TextureNamesFromOutsideStayInTheData) {
    // Declared outside the table so the pointer from c_str() stays valid through the loop.
    const std::string long_name(300, 'a');
    struct Case {
        const char *name;
        bool safe;
    } cases[] = {
        {"", true},
        {"@riders/red-team-1.png", true},
        {"bikes/crf450v2013-team-3.png", true},
        {"../secret.png", false},
        {"bikes/../../x.png", false},
        {"@..", false},
        {"/etc/passwd", false},
        {"@/etc/passwd", false},
        {"bikes\\x.png", false},
        {"a\nb", false},
        {long_name.c_str(), false},
    };
    for (const Case &c : cases) EXPECT_EQ(texture_name_safe(c.name), c.safe) << c.name;
}

} // namespace
