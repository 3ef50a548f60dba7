/*
 * Fills the global `gl` table by looking up every name listed in VQ_GL_CORE and VQ_GL_EXTENSION
 * with "gl" put in front, and records whether the load is usable and how many loads have
 * succeeded.
 */
#include "render/gl_api.h"

GlApi gl;

namespace {
bool g_loaded = false;
unsigned g_serial = 0;
}

bool gl_api_load(GlProcLookup lookup) {
    // The table and the flag are cleared first, so a null lookup or a failed load leaves every
    // pointer null and gl_api_loaded false.
    gl = GlApi();
    g_loaded = false;
    if (!lookup) return false;
    bool complete = true;
#define VQ_GL_LOAD_CORE(name)                                                                      \
    gl.name = reinterpret_cast<decltype(gl.name)>(lookup("gl" #name));                             \
    if (!gl.name) complete = false;
#define VQ_GL_LOAD_EXT(name) gl.name = reinterpret_cast<decltype(gl.name)>(lookup("gl" #name));
    VQ_GL_CORE(VQ_GL_LOAD_CORE)
    VQ_GL_EXTENSION(VQ_GL_LOAD_EXT)
#undef VQ_GL_LOAD_CORE
#undef VQ_GL_LOAD_EXT
    g_loaded = complete;
    // Only a complete load advances the serial, e.g. three successful loads across recreated
    // contexts give 3; failed loads leave it unchanged.
    if (complete) ++g_serial;
    return complete;
}

unsigned gl_api_serial() {
    return g_serial;
}

bool gl_api_loaded() {
    return g_loaded;
}

void gl_api_reset() {
    gl = GlApi();
    g_loaded = false;
}
