// The GLSL 1.10 sources of the seven shader programs (slots 1..7; slot 0 is the
// fixed-function pipeline). They use the built-in OpenGL state (light 0 is the sun,
// material, fog, matrices, texture coordinate sets) and these uniforms: "nbones",
// "bone_c", "bone_t", "bone_r" (skinning, at most MAX_BONE = 10 bones), "envmat", and the
// samplers "tex" (unit 0), "nmap" (1), "smap" (2) and "base" (1).
#pragma once

constexpr int kShaderSlotCount = 8;

enum ShaderSlot {
    kShaderFixed = 0,
    kShaderLit = 1,
    kShaderEnv = 2,
    kShaderNormLit = 3,
    kShaderNormEnv = 4,
    kShaderNormSpecLit = 5,
    kShaderTerrainNormals = 6,
    kShaderTerrain = 7,
};

struct ShaderSource {
    const char *name; // "lit", "env", ...
    const char *vertex;
    const char *fragment;
};

// The sources of slot 1..7 (slot 0 and others give null texts and an empty name).
ShaderSource shader_source(int slot);
