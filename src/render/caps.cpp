/*
 * Detects what the OpenGL driver offers and keeps it in one file-local record, which render_caps
 * returns. render_detect_caps loads the entry points, reads the driver's strings and texture unit
 * count, and hands them to render_caps_from_strings, which does all the parsing without OpenGL
 * calls. extension_present matches whole blank-separated tokens, so a name that only appears
 * inside a longer extension name does not count.
 */
#include "render/caps.h"

#include "platform/log.h"
#include "platform/window.h"
#include "render/gl_api.h"

#include <cstdio>
#include <cstring>

namespace {
RenderCaps g_caps;
}

RenderCaps &render_caps() {
    return g_caps;
}

bool extension_present(const char *extensions, const char *name) {
    // An empty name would match at every position, and a name with a blank could straddle two
    // tokens, so both are rejected up front.
    if (!extensions || !name || !*name || std::strchr(name, ' ')) return false;
    const std::size_t length = std::strlen(name);
    // The search restarts one character past each rejected hit, so a partial match such as inside
    // "XGL_ARB_multitexture" does not hide a later whole-token occurrence.
    for (const char *at = std::strstr(extensions, name); at; at = std::strstr(at + 1, name)) {
        const bool starts = at == extensions || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == 0;
        if (starts && ends) return true;
    }
    return false;
}

void render_caps_from_strings(RenderCaps &caps, const char *vendor, const char *renderer,
                              const char *version, const char *extensions, int max_units) {
    caps.vendor = vendor ? vendor : "NULL";
    caps.renderer = renderer ? renderer : "NULL";
    caps.version = version ? version : "NULL";
    caps.extensions = extensions ? extensions : "NULL";
    int major = 0, minor = 0;
    // "2.1.2 vendor text" gives 2 and 1; an unparsable string such as "NULL" keeps the defaults
    // 1.0.
    if (std::sscanf(caps.version.c_str(), "%d.%d", &major, &minor) == 2) {
        caps.version_major = major;
        caps.version_minor = minor;
    }
    const char *ext = caps.extensions.c_str();
    caps.has_generate_mipmap = extension_present(ext, "GL_SGIS_generate_mipmap");
    caps.has_fbo = extension_present(ext, "GL_EXT_framebuffer_object");
    caps.has_multitexture = extension_present(ext, "GL_ARB_multitexture");
    caps.has_fragment_shader = extension_present(ext, "GL_ARB_fragment_shader");
    caps.has_vertex_shader = extension_present(ext, "GL_ARB_vertex_shader");
    // Without multitexture, or with a non-positive count, one unit is assumed.
    caps.texture_units = caps.has_multitexture && max_units > 0 ? max_units : 1;
}

bool render_detect_caps() {
    if (!gl_api_load(gl_proc_address)) {
        log_printf("OpenGL entry points missing: no usable context\n");
        // Reset so that render_caps does not keep the results of an earlier detection.
        g_caps = RenderCaps();
        return false;
    }
    auto text = [](GLenum which) { return reinterpret_cast<const char *>(gl.GetString(which)); };
    // The extension list as one string: a core-profile context would return null here,
    // but the window asks for a compatibility context.
    const char *extensions = text(GL_EXTENSIONS);
    int units = 1;
    // The unit count is only queried when the extension that defines that enum is listed.
    if (extension_present(extensions, "GL_ARB_multitexture")) {
        GLint n = 1;
        gl.GetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &n);
        units = n;
    }
    g_caps = RenderCaps();
    render_caps_from_strings(g_caps, text(GL_VENDOR), text(GL_RENDERER), text(GL_VERSION),
                             extensions, units);
    // Clears up to 16 queued errors, for instance from the unit query, so later error checks start
    // clean; the bound ends the loop even if errors keep coming.
    for (int i = 0; i < 16 && gl.GetError() != GL_NO_ERROR; i++) {}
    if (g_caps.has_multitexture) log_printf("%d texture units\n", g_caps.texture_units);
    return true;
}
