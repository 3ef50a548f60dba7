/*
 * Sets up surfaces for drawing: the shader program and texture units a lit or reflective surface
 * uses, the material colour with its fade as alpha, and the textures kept here, which are a 1x1
 * white one, a generated polar sky and the lighting's environment texture. The state lives in one
 * file-local MaterialState. The environment lookup is cached and done again when the lighting's
 * sky_env name or the texture generation changes, or when the texture has lost its name.
 * material_forget_textures deletes the textures made here and drops the cached lookup;
 * material_restore_defaults returns the units, client arrays, blending and colour to a plain
 * fixed-function state.
 */
#include "render/material.h"

#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/mipmap.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "track/scenery.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Side of the generated sky in texels; level 0 takes 64*64*3 bytes.
constexpr int kEnvSize = 64;

struct MaterialState {
    float fade = 1;
    unsigned white = 0;
    unsigned sky = 0; // the polar sky made here
    // The lighting's environment texture as last looked up.
    bool env_looked_up = false;
    std::string env_name;
    int env_generation = -1;
    unsigned env = 0;
};
MaterialState g;

bool shaders_on() {
    return render_settings().shaders;
}

bool has_unit(int unit) {
    // Only the upper bound is checked; the callers here pass units 1 and 2 only.
    return unit < render_caps().texture_units;
}

// Unit `unit` with tid bound and 2D texturing on, or with nothing bound and off.
void set_unit(int unit, unsigned tid) {
    if (!has_unit(unit)) return;
    render_bind_texture_unit(unit, tid);
    if (tid)
        gl.Enable(GL_TEXTURE_2D);
    else
        gl.Disable(GL_TEXTURE_2D);
}

void set_ambient_diffuse(float r, float gr, float b, float a) {
    const float c[4] = {r, gr, b, a};
    gl.Materialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, c);
}

// The sky seen in a reflection, in the env program's polar form: the zenith at the
// centre, the horizon at radius 0.25, the ground beyond it.
unsigned make_sky() {
    std::vector<std::uint8_t> level0(std::size_t(kEnvSize) * kEnvSize * 3);
    for (int y = 0; y < kEnvSize; ++y) {
        for (int x = 0; x < kEnvSize; ++x) {
            // Distance from the centre in texture units, e.g. texel (32,32) lies about 0.011 out
            // and texel (48,32) about 0.258 out, just past the horizon, so it gets ground colour.
            const double dx = (x + 0.5) / kEnvSize - 0.5, dy = (y + 0.5) / kEnvSize - 0.5;
            const double elevation = 1 - std::sqrt(dx * dx + dy * dy) / 0.25; // 1 zenith, 0 horizon
            double c[3];
            if (elevation >= 0) {
                // The 0.6 power moves the colour toward the zenith sooner, e.g. elevation 0.5
                // gives t of about 0.66.
                const double t = std::pow(elevation, 0.6);
                const double horizon[3] = {215, 228, 238}, zenith[3] = {58, 112, 196};
                for (int k = 0; k < 3; ++k) c[k] = horizon[k] + (zenith[k] - horizon[k]) * t;
            } else {
                // The ground darkens until elevation -2/3, about 0.42 from the centre, and stays
                // far_ground beyond that out to the corners.
                const double t = std::min(1.0, -elevation * 1.5);
                const double near_ground[3] = {150, 128, 100}, far_ground[3] = {92, 74, 56};
                for (int k = 0; k < 3; ++k)
                    c[k] = near_ground[k] + (far_ground[k] - near_ground[k]) * t;
            }
            for (int k = 0; k < 3; ++k)
                level0[(std::size_t(y) * kEnvSize + x) * 3 + k] = std::uint8_t(std::lround(c[k]));
        }
    }
    // A full mip chain with no flags, uploaded as a 3-channel texture.
    std::vector<std::uint8_t> chain = mip_chain_from(level0.data(), kEnvSize, kEnvSize, 3, 0);
    return texture_create(chain.data(), kEnvSize, kEnvSize, 3, 0);
}

void delete_texture(unsigned &tid) {
    // Without loaded entry points nothing is deleted, but tid is still zeroed. The bind cache is
    // told of the deletion so that a texture later given the same id is bound again.
    if (tid && gl_api_loaded()) {
        GLuint id = tid;
        gl.DeleteTextures(1, &id);
        render_texture_deleted(tid);
    }
    tid = 0;
}

} // namespace

void material_bind_lit(unsigned base, unsigned normal, unsigned specular) {
    if (shaders_on()) {
        // The specular program needs both a normal map and a specular map; a specular map on its
        // own is dropped and unit 2 turned off.
        const bool both = normal && specular;
        set_unit(2, both ? specular : 0);
        set_unit(1, normal);
        shader_use(both ? kShaderNormSpecLit : normal ? kShaderNormLit : kShaderLit);
    } else {
        // Without shaders only the base texture on unit 0 is bound; units 1 and 2 are left as they
        // were.
        shader_use(kShaderFixed);
    }
    // Bound last, so unit 0 is the active unit on return.
    render_bind_texture_unit(0, base);
}

void material_bind_reflection(unsigned normal) {
    if (!shaders_on()) {
        shader_use(kShaderFixed);
        return;
    }
    set_unit(1, normal);
    shader_use(normal ? kShaderNormEnv : kShaderEnv);
    // Unit 0 is made active again, but nothing is bound on it.
    render_select_unit(0);
}

void material_set_fade(float fade) {
    // A NaN or infinite fade counts as fully opaque; other values clamp to 0..1, e.g. 1.4 gives 1.
    // The material colour becomes white with the fade as alpha.
    g.fade = std::isfinite(fade) ? std::clamp(fade, 0.0f, 1.0f) : 1.0f;
    set_ambient_diffuse(1, 1, 1, g.fade);
}

float material_fade() {
    return g.fade;
}

void material_set_colour(const unsigned char rgb[3]) {
    // Bytes scale to 0..1, e.g. 128 gives about 0.502, and the current fade is used as alpha.
    set_ambient_diffuse(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, g.fade);
}

unsigned material_environment_texture() {
    if (!gl_api_loaded()) return 0;
    const std::string &name = render_lighting().sky_env;
    // The cached result stands only if the same name was looked up under the current texture
    // generation and a cached texture still has a name; otherwise the lookup is done again.
    const bool current = g.env_looked_up && g.env_name == name &&
                         g.env_generation == texture_generation() &&
                         (!g.env || texture_name_of(g.env));
    if (!current) {
        g.env_looked_up = true;
        g.env_name = name;
        g.env_generation = texture_generation();
        // An empty sky_env asks for no environment texture; when the lookup yields 0, the
        // generated sky is returned in its place.
        g.env = name.empty() ? 0 : texture_load(name.c_str());
    }
    if (g.env) return g.env;
    // The sky is made on first need and kept until material_forget_textures.
    if (!g.sky) g.sky = make_sky();
    return g.sky;
}

unsigned material_white_texture() {
    if (!g.white && gl_api_loaded()) {
        const std::uint8_t white[3] = {255, 255, 255};
        // A single white texel, created once while the entry points are loaded.
        g.white = texture_create(white, 1, 1, 3, 0);
    }
    return g.white;
}

void material_forget_textures() {
    delete_texture(g.white);
    delete_texture(g.sky);
    // The environment texture is only forgotten, not deleted here; the next call looks it up
    // again.
    g.env_looked_up = false;
    g.env = 0;
}

void material_restore_defaults() {
    if (!gl_api_loaded()) return;
    shader_use(kShaderFixed);
    // Units 2 and 1 have texturing turned off, then unit 0 is selected last so that it stays
    // active.
    for (int unit = 2; unit >= 1; --unit) {
        if (!has_unit(unit)) continue;
        render_select_unit(unit);
        gl.Disable(GL_TEXTURE_2D);
    }
    render_select_unit(0);
    // Client arrays belong to the client-active unit, so unit 0 is chosen before they are
    // disabled.
    if (render_caps().has_multitexture && gl.ClientActiveTextureARB)
        gl.ClientActiveTextureARB(GL_TEXTURE0_ARB);
    gl.DisableClientState(GL_VERTEX_ARRAY);
    gl.DisableClientState(GL_NORMAL_ARRAY);
    gl.DisableClientState(GL_COLOR_ARRAY);
    gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.Disable(GL_BLEND);
    // Blending is turned off with the pass-through ONE, ZERO function, and the current colour is
    // set to opaque white.
    gl.BlendFunc(GL_ONE, GL_ZERO);
    gl.Color4f(1, 1, 1, 1);
}
