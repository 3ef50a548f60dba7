// Whole-window screens and banners: the loading screen, the title view, the banners of
// the main loop ("Paused", "Warmup mode - collisions disabled") and the camera view's
// status line, all in a text space 30 lines high.
#pragma once

constexpr int kBannerLines = 30;
constexpr int kBannerTopLine = 1;
constexpr int kBannerBottomLine = 28;

// The program's name and version, shown on the title and loading screens.
const char *build_label();

// The title picture over the whole window (cropped to its shape), the text near the
// bottom and the build label in the corner, in the current frame.
void title_draw(const char *text);
// A frame of its own showing the title picture and text ("Loading track..."), presented
// at once. Nothing happens without a window whose frame can begin.
void loading_screen_draw(const char *text);
// White text centred on a line of the 30-line space.
void banner_draw(const char *text, int line);
