// The track's lighting record. The track's "lighting" file fills it when a track loads;
// until then (and for values the file leaves out) it holds the defaults.
#pragma once

struct Lighting {
    float near_plane = 0.25f; // clip planes of the view frustum, in feet
    float far_plane = 5000.0f;
};

Lighting &lighting();
