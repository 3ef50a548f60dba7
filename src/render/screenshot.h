// Screenshots: "@screenshot%03d.png" in the home folder, numbered on from the highest
// number already there.
#pragma once
#include <string>

// The number the next screenshot gets. The first call of a run looks at every virtual
// name that reads "screenshot" followed by an unsigned number (anything may follow) and
// starts at the highest plus 1 (1 when there is none); each call after that counts on.
int screenshot_next_number();
// Saves a frame as the next screenshot and shows "Saved "screenshot%03d.png"". False (and
// a message saying why) when it could not be written.
bool screenshot_save(const unsigned char *rgb, int width, int height);
// Test support: the next call of screenshot_next_number looks at the names again.
void screenshot_reset_for_tests();
