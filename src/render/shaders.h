// The shader program table: eight slots, slot 0 the fixed-function pipeline, slots 1..7
// the GLSL programs of render/shader_sources.h, compiled once after the context exists.
// Drawing code that binds a program returns to slot 0 when done.
#pragma once
#include "render/shader_sources.h"

// Most bones a skinned draw passes to a program.
constexpr int kMaxBone = 10;

// Compiles and links the seven programs in slot order and sets their sampler uniforms.
// Needs both shader extensions (false at once without them). Every info log is logged
// ("vertex shader status for lit:\n..."), also on success; the first failure tears all
// slots down and returns false.
bool shader_compile_all();
// Deletes every program and shader object and returns to slot 0.
void shader_release_all();

// Binds slot 0..7 (ignored beyond 7 or when already bound); a real switch counts one
// shader change in the render statistics.
void shader_use(int slot);
// The bound slot.
int shader_current();
// The program object of slot 1..7, 0 for any other slot or when none is linked.
unsigned shader_handle(int slot);

// Loads the 3 x 3 rotation m (given row by row) into "envmat" of env and norm_env,
// then binds slot 0.
void shader_set_envmat(const float m[9]);
// Sets the skinning uniforms of the bound program (slots 1..7 only): "nbones" = n
// (clamped to 0..kMaxBone) and, with n > 0, n centres and n translations (3 floats each)
// and n rotations (9 floats each, column by column as OpenGL takes them).
void shader_set_bones(int n, const float *centres, const float *translations,
                      const float *rotations);

// Test support: replaces the sources of a slot for the next shader_compile_all (null
// texts restore the built-in ones).
void shader_override_source_for_tests(int slot, const char *vertex, const char *fragment);
