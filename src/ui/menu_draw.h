// Drawing the open menu page over the frame: the layout of every page in its 4:3 page
// space (writing each item's rectangle and each slider's bar ends, which the input uses),
// turned into boxes and text lines in window pixels and painted with render's 2D drawing.
// Main thread only.
#pragma once
#include <string>
#include <vector>

struct MenuRgba {
    float r, g, b, a;
};
// A filled rectangle in window client pixels (y downwards).
struct MenuBox {
    float x0, y0, x1, y1;
    MenuRgba colour;
};
// A line of text: its top-left corner, line height and width in pixels, and the box it
// sits in (an index into the boxes, -1 for text drawn on the page itself).
struct MenuText {
    float x, y, size, width;
    MenuRgba colour;
    std::string text;
    int box;
};
// What one page looks like: boxes drawn first (in order), then the texts over them.
struct MenuPicture {
    std::vector<MenuBox> boxes;
    std::vector<MenuText> texts;
};

// Lays out the open page for a window of width x height pixels at run_time seconds since
// the start (the main page's notice fades out at 9-10 s): every item of the page gets its
// rectangle (-1 for one not drawn) and out receives the page's picture. Needs no GL; text
// widths come from the text font (render/font.h).
void menu_layout(int width, int height, double run_time, MenuPicture &out);
// Paints a picture over the current frame (2D, blended).
void menu_paint(const MenuPicture &picture, int width, int height);
// Lays out and paints the open page (nothing while the menu is closed). A page that looks
// as in the last frame is drawn from a layer kept since (render/overlay_layer.h).
void menu_draw(int width, int height, double run_time);
