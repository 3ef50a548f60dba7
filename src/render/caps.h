// What the OpenGL driver offers, detected once after the context exists. Every drawing
// module asks these records instead of querying OpenGL itself.
#pragma once
#include <string>

struct RenderCaps {
    // The four glGetString results ("NULL" for a null result).
    std::string vendor = "NULL", renderer = "NULL", version = "NULL", extensions = "NULL";
    // Parsed from version with "%d.%d"; left as they are when that fails.
    int version_major = 1, version_minor = 0;
    bool has_generate_mipmap = false; // GL_SGIS_generate_mipmap
    bool has_fbo = false;             // GL_EXT_framebuffer_object
    bool has_multitexture = false;    // GL_ARB_multitexture
    bool has_fragment_shader = false; // GL_ARB_fragment_shader
    bool has_vertex_shader = false;   // GL_ARB_vertex_shader
    int texture_units = 1;            // GL_MAX_TEXTURE_UNITS_ARB with multitexture, else 1
};

// The detected capabilities (defaults until render_detect_caps ran).
RenderCaps &render_caps();

// Whether name occurs in extensions as a whole token: at the start or after a blank, and
// followed by a blank or the end. A name containing a blank is never present.
bool extension_present(const char *extensions, const char *name);

// Fills caps from the driver's strings (null = "NULL") and, with multitexture, its unit
// count. No OpenGL calls.
void render_caps_from_strings(RenderCaps &caps, const char *vendor, const char *renderer,
                              const char *version, const char *extensions, int max_units);

// Loads the OpenGL entry points through the platform and fills render_caps() from the
// current context; logs "%d texture units" with multitexture. False when the context
// offers no glGetString at all.
bool render_detect_caps();
