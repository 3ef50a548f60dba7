// Materials of model drawing: the texture sets of a lit pass (base, normal and specular
// textures on units 0-2 with the matching shader program) and of the environment pass,
// the material fade of translucent riders, the environment texture, and the return to
// the default state afterwards.
#pragma once

// Binds base on unit 0 and, with shaders, the companions: the normal texture on unit 1
// (enabled) or unit 1 disabled, the specular texture on unit 2 (enabled only with a
// normal texture too) or unit 2 disabled; selects norm_spec_lit, norm_lit or lit (a
// specular texture without a normal texture is ignored). Unit 0 stays active. Without
// shaders only the base texture is bound, on the fixed-function pipeline.
void material_bind_lit(unsigned base, unsigned normal, unsigned specular);
// The environment pass's program: with shaders norm_env with the normal texture on unit
// 1, or env with unit 1 disabled. Unit 0 (the environment texture) stays active.
void material_bind_reflection(unsigned normal);

// Material ambient and diffuse (1, 1, 1, fade) on both faces; the fade (0..1) also
// scales the environment pass and is what self-lit meshes restore.
void material_set_fade(float fade);
float material_fade();
// Material ambient and diffuse (r, g, b, fade) for a part drawn in a plain colour.
void material_set_colour(const unsigned char rgb[3]);

// The environment texture: the lighting's "sky_env", else a small polar sky made here
// (a blue zenith at the centre, a pale horizon at radius 0.25, ground beyond). 0 without
// a context.
unsigned material_environment_texture();
// A 1 x 1 white texture (parts drawn in their material colour alone).
unsigned material_white_texture();
// Forgets the textures made here (after the texture cache was emptied).
void material_forget_textures();

// The state drawing code hands back: program slot 0, units 1 and 2 disabled, unit 0
// active (server and client), every client array off, blending off with (one, zero),
// colour white.
void material_restore_defaults();
