/*
 * Sends overlay drawing into an off-screen texture through a framebuffer object and later puts it
 * over the frame with one textured quad. make_objects creates the texture and framebuffer again
 * when the size or the GL context changes; overlay_layer_begin saves the current framebuffer
 * binding and GL attributes, binds the layer and clears it; overlay_layer_end restores both and
 * marks the layer composed. Begin and end must come in pairs, and layers cannot nest: the previous
 * binding lives in one variable for the whole file.
 */
#include "render/overlay_layer.h"

#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/text.h"

namespace {

// The smallest power of two not below n: 600 gives 1024, and n <= 1 gives 1.
int power_of_two_at_least(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

// Makes the texture and the framebuffer for the size (objects of another context are
// only forgotten: that context is gone).
bool make_objects(OverlayLayer &layer, int width, int height) {
    // Only the ids are zeroed; the serial stays old, so the release below deletes nothing of the
    // vanished context.
    if (layer.serial != gl_api_serial()) {
        layer.texture = layer.fbo = 0;
        layer.texture_width = layer.texture_height = 0;
    }
    // An existing layer of the same size in this context is reused as it is.
    if (layer.texture && layer.width == width && layer.height == height) return true;
    overlay_layer_release(layer);
    const bool npot = extension_present(render_caps().extensions.c_str(), "GL_ARB_texture_non_power_of_two");
    // Without NPOT the texture may be larger than the layer; overlay_layer_draw samples only the
    // used corner.
    layer.texture_width = npot ? width : power_of_two_at_least(width);
    layer.texture_height = npot ? height : power_of_two_at_least(height);
    gl.GenTextures(1, &layer.texture);
    gl.BindTexture(GL_TEXTURE_2D, layer.texture);
    // Nearest filtering with one texel per pixel copies the layer unchanged onto the frame.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // No data: the contents stay undefined until begin clears them.
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, layer.texture_width, layer.texture_height, 0, GL_RGBA,
                  GL_UNSIGNED_BYTE, nullptr);
    // The texture was bound directly, so the binding cache is told to forget what it assumed.
    render_forget_bindings();
    GLint previous = 0;
    // The previous binding is restored after the completeness check, so this function leaves the
    // frame's target untouched.
    gl.GetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
    gl.GenFramebuffersEXT(1, &layer.fbo);
    gl.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, layer.fbo);
    gl.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, layer.texture, 0);
    bool complete = gl.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
    gl.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(previous));
    layer.serial = gl_api_serial();
    layer.width = width;
    layer.height = height;
    // With the serial now current, release deletes both objects and empties the layer, so begin
    // returns false.
    if (!complete) overlay_layer_release(layer);
    return complete;
}

GLint g_previous_fbo = 0;

} // namespace

bool overlay_layer_supported() {
    const RenderCaps &caps = render_caps();
    // Checked on every call: the framebuffer capability, both entry points and the blend extension
    // must all be present.
    return gl_api_loaded() && caps.has_fbo && gl.GenFramebuffersEXT && gl.BlendFuncSeparateEXT &&
           extension_present(caps.extensions.c_str(), "GL_EXT_blend_func_separate");
}

bool overlay_layer_begin(OverlayLayer &layer, int width, int height) {
    // Cleared before any check, so after a failed begin overlay_layer_draw skips the layer.
    layer.composed = false;
    if (width <= 0 || height <= 0 || !overlay_layer_supported() || !make_objects(layer, width, height))
        return false;
    gl.GetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &g_previous_fbo);
    // Viewport, clear colour, colour mask, scissor and enables are saved here and popped in
    // overlay_layer_end.
    gl.PushAttrib(GL_VIEWPORT_BIT | GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT | GL_ENABLE_BIT);
    gl.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, layer.fbo);
    gl.Viewport(0, 0, width, height);
    gl.Disable(GL_SCISSOR_TEST);
    // All channels are writable so the alpha coverage reaches the texture.
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.ClearColor(0, 0, 0, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    // Switched off again in overlay_layer_end before the frame's framebuffer is bound back.
    overlay_blend_into_layer(true);
    return true;
}

void overlay_layer_end(OverlayLayer &layer) {
    overlay_blend_into_layer(false);
    gl.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(g_previous_fbo));
    gl.PopAttrib();
    layer.composed = true;
}

bool overlay_layer_ready(const OverlayLayer &layer) {
    // A layer composed in another context is not drawn.
    return layer.composed && layer.texture && layer.serial == gl_api_serial();
}

void overlay_layer_draw(const OverlayLayer &layer) {
    if (!overlay_layer_ready(layer)) return;
    overlay_begin();
    const float w = float(layer.width), h = float(layer.height);
    // One unit is one pixel of the layer: x across, y up from the bottom.
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.Ortho(0, w, 0, h, -1, 1);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, layer.texture);
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); // the layer's colours carry their coverage
    // Example: an 800 × 600 layer in a 1024 × 1024 texture gives s1 = 0.78125 and t1 ≈ 0.586;
    // texture row 0 is the layer's bottom row, matching y up.
    const float s1 = w / float(layer.texture_width), t1 = h / float(layer.texture_height);
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(0, 0);
    gl.Vertex2f(0, 0);
    gl.TexCoord2f(s1, 0);
    gl.Vertex2f(w, 0);
    gl.TexCoord2f(s1, t1);
    gl.Vertex2f(w, h);
    gl.TexCoord2f(0, t1);
    gl.Vertex2f(0, h);
    gl.End();
    overlay_draw_calls()++;
    overlay_end();
}

void overlay_layer_release(OverlayLayer &layer) {
    // Objects of another context are left alone since they went with it; the layer is emptied
    // either way.
    if (layer.serial == gl_api_serial() && gl_api_loaded()) {
        if (layer.fbo) gl.DeleteFramebuffersEXT(1, &layer.fbo);
        if (layer.texture) gl.DeleteTextures(1, &layer.texture);
    }
    layer = OverlayLayer();
}
