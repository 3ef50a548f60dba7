// Lens flares: the glare a camera sees when it looks towards a bright source (the sun, or
// a lamp at a point), drawn over the finished view as screen-aligned elements strung along
// the line from the source through the middle of the screen.
#pragma once
#include "track/scenery.h"
#include "render/frame_state.h"

// Where a source lies on the screen, in projection units at unit distance (x right, y up;
// the screen spans -tx..tx and -ty..ty), and its eye depth (negative in front). False when
// it lies behind the camera. rotation is row-major with columns right, up, back.
bool flare_project(const FlareSource &source, const double camera[3], const double rotation[9],
                   double &sx, double &sy, double &eye_depth);
// Whether a projected point lies inside the screen.
bool flare_on_screen(double sx, double sy, const Projection &p);
// 1 inside the screen, fading to 0 over a margin of min(tx, ty) / 32 at its edges.
double flare_edge_intensity(double sx, double sy, const Projection &p);
// The least linear depth the depth buffer must hold where a point source is seen for it to
// be visible: the point's own linear depth between the near and far planes.
double flare_point_threshold(double eye_depth, double near_plane, double far_plane);
// Whether a pixel lets a source through: red, green and blue all above 223, and its
// linear depth at least 0.4 for a direction source or at least the point's threshold.
bool flare_pixel_passes(const unsigned char rgb[3], double linear_depth, bool at_infinity,
                        double point_threshold);

// Draws the flares of the lighting's sources over the current frame (window width x
// height, the projection already set): each source on the screen is tested at its pixel
// (read back from the frame), and each element of a visible source is drawn additively at
// (sy p + sx a, -sx p + sy a) with half-size its size and its colour times the source's
// intensity. Sources off the screen are hidden without reading anything. textures[i][k]
// is the texture of element k of source i (0: the element is skipped). Leaves the
// modelview matrix as identity.
void flares_draw(const TrackLighting &lighting, const std::vector<std::vector<unsigned>> &textures,
                 const double camera[3], const double rotation[9], int width, int height);
