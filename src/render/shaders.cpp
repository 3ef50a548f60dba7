/*
 * Keeps the GL handles of the seven compiled programs and the currently bound slot in one global
 * state, g. shader_compile_all fills every slot from shader_source or from test overrides, then
 * binds each program in turn to set its sampler units. shader_use switches programs and counts
 * real switches. shader_set_envmat and shader_set_bones look up uniform locations lazily and cache
 * them until the next release. shader_release_all and forget_all clear every handle and cache, so
 * setters called before compilation or after release do nothing.
 */
#include "render/shaders.h"

#include "platform/log.h"
#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Uniform locations: -1 = not looked up yet.
enum BoneUniform { kNbones, kBoneC, kBoneT, kBoneR, kBoneUniforms };
// Indexed by BoneUniform.
const char *const kBoneUniformNames[kBoneUniforms] = {"nbones", "bone_c", "bone_t", "bone_r"};

// A zero handle means none. bones_looked_up is separate from the -1 entries, because a program
// lacking a uniform also reports -1; without the flag the lookup would repeat on every call.
struct Slot {
    GLhandleARB program = 0, vertex = 0, fragment = 0;
    int bones[kBoneUniforms] = {-1, -1, -1, -1};
    bool bones_looked_up = false;
};

struct ShaderState {
    Slot slots[kShaderSlotCount];
    // Looked up on first use. A -1 result is looked up again on the next call.
    int envmat_env = -1, envmat_norm_env = -1; // "envmat" of slots 2 and 4
    // 0 means the fixed-function pipeline is bound.
    int current = 0;
    // Consulted only where overridden is set. The strings own copies of the caller's text.
    std::string override_vertex[kShaderSlotCount], override_fragment[kShaderSlotCount];
    bool overridden[kShaderSlotCount] = {};
};
ShaderState g;

// Logs an object's info log when it is not empty ("%s for %s:\n%s\n").
void log_info(GLhandleARB object, const char *what, const char *name) {
    // The reported length counts the terminator.
    GLint length = 0;
    gl.GetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length < 1) return;
    std::vector<char> text(std::size_t(length) + 1, 0);
    GLsizei got = 0;
    gl.GetInfoLogARB(object, length, &got, text.data());
    // Clamps the driver's count into 0..length, so the terminator always lands inside the buffer.
    text[std::min<std::size_t>(std::size_t(std::max(got, 0)), std::size_t(length))] = 0;
    // Skips logs that hold only a terminator.
    if (!text[0]) return;
    log_printf("%s for %s:\n%s\n", what, name, text.data());
}

// The log is written before the status check, so warnings show on success too.
bool compile(GLhandleARB shader, const char *source, const char *what, const char *name) {
    gl.ShaderSourceARB(shader, 1, &source, nullptr);
    gl.CompileShaderARB(shader);
    log_info(shader, what, name);
    GLint ok = 0;
    gl.GetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
    return ok != 0;
}

bool compile_program(int s, const char *vertex_source, const char *fragment_source,
                     const char *name) {
    // On failure the slot keeps whatever handles were created. The caller's shader_release_all
    // deletes them.
    Slot &slot = g.slots[s];
    // Both shader objects are stored at once, so a later failure cleans them up too.
    slot.vertex = gl.CreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    slot.fragment = gl.CreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    if (!slot.vertex || !slot.fragment) return false;
    if (!compile(slot.vertex, vertex_source, "vertex shader status", name)) return false;
    if (!compile(slot.fragment, fragment_source, "fragment shader status", name)) return false;
    // Created only after both stages compile.
    slot.program = gl.CreateProgramObjectARB();
    if (!slot.program) return false;
    gl.AttachObjectARB(slot.program, slot.vertex);
    gl.AttachObjectARB(slot.program, slot.fragment);
    gl.LinkProgramARB(slot.program);
    log_info(slot.program, "link status", name);
    GLint ok = 0;
    gl.GetObjectParameterivARB(slot.program, GL_OBJECT_LINK_STATUS_ARB, &ok);
    return ok != 0;
}

// Detaches up to four objects before deleting. If GetAttachedObjectsARB is unavailable, count
// stays 0 and deletion goes ahead without detaching.
void teardown_slot(Slot &slot) {
    if (slot.program) {
        GLhandleARB attached[4] = {};
        GLsizei count = 0;
        if (gl.GetAttachedObjectsARB) gl.GetAttachedObjectsARB(slot.program, 4, &count, attached);
        for (GLsizei i = 0; i < std::min<GLsizei>(count, 4); i++)
            gl.DetachObjectARB(slot.program, attached[i]);
    }
    if (slot.vertex) gl.DeleteObjectARB(slot.vertex);
    if (slot.fragment) gl.DeleteObjectARB(slot.fragment);
    if (slot.program) gl.DeleteObjectARB(slot.program);
    // Also resets the cached bone locations.
    slot = Slot();
}

// Drops handles without deleting any GL object, so it is called only after the objects are deleted
// or when none exist.
void forget_all() {
    for (Slot &slot : g.slots) slot = Slot();
    g.envmat_env = g.envmat_norm_env = -1;
    g.current = 0;
}

// Uniform1iARB applies to the bound program, hence the bind and the return to slot 0. A sampler
// the linker dropped gives -1 and is skipped.
void set_sampler(int s, const char *uniform, int unit) {
    shader_use(s);
    GLint at = gl.GetUniformLocationARB(g.slots[s].program, uniform);
    if (at != -1) gl.Uniform1iARB(at, unit);
    shader_use(0);
}

bool programs_exist() {
    // Slot 1 stands for all slots: any compile failure tears every slot down.
    return g.slots[kShaderLit].program != 0;
}

} // namespace

bool shader_compile_all() {
    const RenderCaps &caps = render_caps();
    // Recompiling first deletes the old objects.
    if (programs_exist()) shader_release_all();
    forget_all();
    if (!caps.has_vertex_shader || !caps.has_fragment_shader || !gl.CreateShaderObjectARB)
        return false;
    for (int s = 1; s < kShaderSlotCount; s++) {
        ShaderSource src = shader_source(s);
        const char *vertex = g.overridden[s] ? g.override_vertex[s].c_str() : src.vertex;
        const char *fragment = g.overridden[s] ? g.override_fragment[s].c_str() : src.fragment;
        // The slot keeps its built-in name even when overridden, so log lines still name the
        // program.
        if (!compile_program(s, vertex, fragment, src.name)) {
            shader_release_all();
            return false;
        }
    }
    // "tex" is not set here; sampler uniforms start at 0 after linking, which is unit 0.
    for (int s : {kShaderNormLit, kShaderNormEnv, kShaderNormSpecLit, kShaderTerrain})
        set_sampler(s, "nmap", 1);
    for (int s : {kShaderNormSpecLit, kShaderTerrain}) set_sampler(s, "smap", 2);
    set_sampler(kShaderTerrainNormals, "base", 1);
    return true;
}

void shader_release_all() {
    // Unbinds before deleting only when a program is bound; the function pointer is checked first.
    if (gl.UseProgramObjectARB && g.current != 0) gl.UseProgramObjectARB(0);
    for (Slot &slot : g.slots)
        if (slot.program || slot.vertex || slot.fragment) teardown_slot(slot);
    forget_all();
}

void shader_use(int slot) {
    // Skipping a rebind of the current slot keeps shader_changes to real switches.
    if (slot < 0 || slot >= kShaderSlotCount || slot == g.current) return;
    if (slot != 0 && !g.slots[slot].program) return; // never linked: stay where we are
    g.current = slot;
    // Slot 0's handle is 0, which selects the fixed-function pipeline.
    gl.UseProgramObjectARB(g.slots[slot].program);
    render_stats().shader_changes++;
}

int shader_current() {
    return g.current;
}

unsigned shader_handle(int slot) {
    if (slot < 1 || slot >= kShaderSlotCount) return 0;
    return g.slots[slot].program;
}

void shader_set_envmat(const float m[9]) {
    if (!programs_exist()) return;
    // Row by row in, column by column out.
    const float columns[9] = {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
    const struct {
        int slot;
        int *location;
    } targets[] = {{kShaderEnv, &g.envmat_env}, {kShaderNormEnv, &g.envmat_norm_env}};
    for (const auto &t : targets) {
        shader_use(t.slot);
        if (*t.location == -1)
            *t.location = gl.GetUniformLocationARB(g.slots[t.slot].program, "envmat");
        if (*t.location != -1) gl.UniformMatrix3fvARB(*t.location, 1, GL_FALSE, columns);
    }
    // Whatever was bound before, slot 0 is bound afterwards.
    shader_use(0);
}

void shader_set_bones(int n, const float *centres, const float *translations,
                      const float *rotations) {
    // With slot 0 bound there are no uniforms to set.
    if (g.current < 1 || g.current >= kShaderSlotCount) return;
    Slot &slot = g.slots[g.current];
    // Looked up once per slot per compilation. forget_all clears the flag.
    if (!slot.bones_looked_up) {
        for (int u = 0; u < kBoneUniforms; u++)
            slot.bones[u] = gl.GetUniformLocationARB(slot.program, kBoneUniformNames[u]);
        slot.bones_looked_up = true;
    }
    // For example, n = 14 becomes 10 and n = -3 becomes 0.
    n = std::clamp(n, 0, kMaxBone);
    // A missing array makes nbones 0, which sends transform() down its rigid path.
    if (!centres || !translations || !rotations) n = 0;
    if (slot.bones[kNbones] != -1) gl.Uniform1iARB(slot.bones[kNbones], n);
    if (n <= 0) return;
    if (slot.bones[kBoneC] != -1) gl.Uniform3fvARB(slot.bones[kBoneC], n, centres);
    if (slot.bones[kBoneT] != -1) gl.Uniform3fvARB(slot.bones[kBoneT], n, translations);
    // GL_FALSE means the nine floats of each rotation must already be in column order.
    if (slot.bones[kBoneR] != -1)
        gl.UniformMatrix3fvARB(slot.bones[kBoneR], n, GL_FALSE, rotations);
}

void shader_override_source_for_tests(int slot, const char *vertex, const char *fragment) {
    if (slot < 1 || slot >= kShaderSlotCount) return;
    // Both texts must be present; otherwise the next compilation uses the built-in sources. The
    // copies let the caller free its buffers.
    g.overridden[slot] = vertex && fragment;
    g.override_vertex[slot] = vertex ? vertex : "";
    g.override_fragment[slot] = fragment ? fragment : "";
}
