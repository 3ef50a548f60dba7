// A 2D layer composed once and shown in many frames: the overlay drawing of render/text.h
// done between overlay_layer_begin and overlay_layer_end goes into a texture the size of
// the window instead of the frame, with its coverage kept in the alpha channel, and
// overlay_layer_draw puts that texture over the frame in one quad, as the same drawing
// done there would look. Over a software rasteriser a page of many translucent boxes costs
// a few milliseconds, the quad a fraction of one. Needs framebuffer objects and separate
// alpha blending: without them begin returns false and the caller draws directly.
#pragma once

struct OverlayLayer {
    unsigned texture = 0, fbo = 0;
    int width = 0, height = 0;             // the layer's size in pixels
    int texture_width = 0, texture_height = 0; // the texture's (a power of two without NPOT)
    unsigned serial = 0;                   // the context the objects belong to (gl_api_serial)
    bool composed = false;                 // holds a finished composition
};

// Whether the driver can hold a layer.
bool overlay_layer_supported();
// Sends the overlay drawing into the layer (width x height pixels), cleared: true, or
// false (nothing changed) when layers are not supported or it could not be made. Call
// outside overlay_begin / overlay_end.
bool overlay_layer_begin(OverlayLayer &layer, int width, int height);
// Back to the frame, the state of before restored; the layer holds what was drawn.
void overlay_layer_end(OverlayLayer &layer);
// Whether the layer holds a composition made in the current context.
bool overlay_layer_ready(const OverlayLayer &layer);
// Draws a composed layer over the current frame at its own size.
void overlay_layer_draw(const OverlayLayer &layer);
// Deletes the layer's objects (when its context is current), leaving it empty.
void overlay_layer_release(OverlayLayer &layer);
