/*
 * Builds the GLSL source texts of the seven shader programs by joining shared pieces. Each
 * program's vertex and fragment texts are assembled in a fixed order: header, then helper
 * functions, then main, so that every function is declared before main calls it. The joined
 * strings are built once, on the first shader_source call. They live in a table that is never
 * freed, so the pointers handed out stay valid for the rest of the run.
 */
#include "render/shader_sources.h"

#include <string>

namespace {

// Prefixed to every stage so MAX_BONE exists before kTransform sizes its arrays. kMaxBone in
// shaders.h has the same value, and shader_set_bones clamps its uploads to that, so the two must
// agree.
const char kHeader[] = "#define MAX_BONE 10\n";

// ---- Vertex stage pieces ----

// The sun's direction and the lit colours, with or without the light-model ambient.
const char kLightingInputs[] = R"(
varying vec3 light;
varying vec4 diffuse;
varying vec4 ambient;
void lighting_inputs(bool model_ambient) {
    light = normalize(gl_LightSource[0].position.xyz);
    diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;
    ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient;
    if (model_ambient) ambient += gl_LightModel.ambient * gl_FrontMaterial.ambient;
    ambient.a = min(ambient.a, 1.0);
}
)";

// Rigid or skinned transform. Skinned vertices carry four weights in texture coordinate
// set 2 and four bone indices in set 3; the tangent (set 1) follows the normal.
const char kTransform[] = R"(
uniform int nbones;
uniform vec3 bone_c[MAX_BONE];
uniform vec3 bone_t[MAX_BONE];
uniform mat3 bone_r[MAX_BONE];
varying vec3 normal;
varying vec3 viewer;
void skin_one(float w, float b, inout vec3 p, inout vec3 n, inout vec3 t) {
    int i = int(clamp(b, 0.0, float(MAX_BONE - 1)));
    mat3 r = bone_r[i];
    p += (r * (gl_Vertex.xyz - bone_c[i]) + bone_t[i]) * w;
    n += (r * gl_Normal) * w;
    t += (r * gl_MultiTexCoord1.xyz) * w;
}
// Sets normal, viewer and gl_Position; returns the eye-space tangent.
vec3 transform() {
    if (nbones <= 0) {
        normal = normalize(gl_NormalMatrix * gl_Normal);
        vec4 e = gl_ModelViewMatrix * gl_Vertex;
        viewer = e.xyz / e.w;
        gl_Position = ftransform();
        return gl_NormalMatrix * gl_MultiTexCoord1.xyz;
    }
    vec3 p = vec3(0.0);
    vec3 n = vec3(0.0);
    vec3 t = vec3(0.0);
    skin_one(gl_MultiTexCoord2.x, gl_MultiTexCoord3.x, p, n, t);
    skin_one(gl_MultiTexCoord2.y, gl_MultiTexCoord3.y, p, n, t);
    skin_one(gl_MultiTexCoord2.z, gl_MultiTexCoord3.z, p, n, t);
    skin_one(gl_MultiTexCoord2.w, gl_MultiTexCoord3.w, p, n, t);
    viewer = (gl_ModelViewMatrix * vec4(p, 1.0)).xyz;
    normal = normalize(gl_NormalMatrix * n);
    gl_Position = gl_ModelViewProjectionMatrix * vec4(p, 1.0);
    return gl_NormalMatrix * t;
}
)";

// Kept apart from kTransform because only the normal-mapped vertex mains write tangent. On the
// fragment side kNormalMap declares it.
const char kTangentVarying[] = "varying vec3 tangent;\n";

// Discards the tangent that transform() returns, because the plain lit fragment has no normal map.
const char kLitVertex[] = R"(
void main() {
    lighting_inputs(true);
    gl_TexCoord[0] = gl_MultiTexCoord0;
    transform();
}
)";

// Stores the eye-space tangent for mapped_normal. Texture coordinate set 0 also addresses the
// normal map.
const char kNormLitVertex[] = R"(
void main() {
    lighting_inputs(true);
    gl_TexCoord[0] = gl_MultiTexCoord0;
    tangent = transform();
}
)";

// Copies no texture coordinates, because the environment lookup works from the reflected view
// vector alone. gl_Color reaches the fragment stage through gl_FrontColor and tints the lookup.
const char kEnvVertex[] = R"(
void main() {
    gl_FrontColor = gl_Color;
    transform();
}
)";

// Unlike kEnvVertex, this copies set 0, because mapped_normal samples nmap at gl_TexCoord[0].
const char kNormEnvVertex[] = R"(
void main() {
    gl_FrontColor = gl_Color;
    gl_TexCoord[0] = gl_MultiTexCoord0;
    tangent = transform();
}
)";

// tc is a projective coordinate into the base ground normal texture: the vertex is taken through
// texture matrix 1 and divided by w. No lighting, skinning or fog is involved.
const char kTerrainNormalsVertex[] = R"(
varying vec2 tc;
void main() {
    vec4 p = gl_TextureMatrix[1] * gl_Vertex;
    tc = p.xy / p.w;
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = ftransform();
}
)";

// Rigid only: kTransform is not joined in, so viewer is declared here. lighting_inputs(false)
// leaves out the light-model ambient.
const char kTerrainVertex[] = R"(
varying vec3 viewer;
void main() {
    lighting_inputs(false);
    gl_TexCoord[0] = gl_MultiTexCoord0;
    vec4 e = gl_ModelViewMatrix * gl_Vertex;
    viewer = e.xyz / e.w;
    gl_Position = ftransform();
}
)";

// ---- Fragment stage pieces ----

const char kFragmentInputs[] = R"(
varying vec3 normal;
varying vec3 viewer;
varying vec3 light;
varying vec4 diffuse;
varying vec4 ambient;
uniform sampler2D tex;
)";

// The sun's diffuse and reflection factors for normal n (both 0 facing away).
const char kSunTerms[] = R"(
void sun_terms(vec3 n, out float ndl, out float rdl) {
    ndl = dot(n, light);
    rdl = max(dot(reflect(normalize(viewer), n), light), 0.0);
    if (ndl < 0.0) {
        ndl = 0.0;
        rdl = 0.0;
    }
}
float highlight(float rdl, float exponent) {
    return rdl > 0.0 ? pow(rdl, exponent) : 0.0;
}
vec3 fogged(vec3 c) {
    float z = gl_FragCoord.z / gl_FragCoord.w;
    float f = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z), 0.0, 1.0);
    return mix(gl_Fog.color.rgb, c, f);
}
)";

// The tangent-space normal map.
const char kNormalMap[] = R"(
varying vec3 tangent;
uniform sampler2D nmap;
vec3 mapped_normal(vec3 n) {
    vec3 t = normalize(tangent - n * dot(n, tangent));
    vec3 b = cross(n, t);
    return normalize(mat3(t, b, n) * (texture2D(nmap, gl_TexCoord[0].st).rgb * 2.0 - 1.0));
}
)";

// The environment image is a polar projection of the sky: zenith at the centre, horizon
// at radius 0.25. A vertical reflection (no horizontal direction) looks at the centre.
const char kEnvLookup[] = R"(
uniform mat3 envmat;
vec4 environment(vec3 n) {
    vec3 v = normalize(envmat * reflect(viewer, n));
    float r = length(v.xz);
    vec2 c = vec2(0.5);
    if (r > 1e-6) c = v.xz / r * acos(clamp(v.y, -1.0, 1.0)) * 0.15915494309189535 + 0.5;
    return texture2D(tex, c) * gl_Color;
}
)";

// The texture multiplies ambient plus diffuse, alpha included. The specular term is added after
// the texture, so highlights are not tinted by it. Fog then mixes only the rgb.
const char kLitFragment[] = R"(
void main() {
    vec3 n = normalize(normal);
    float ndl, rdl;
    sun_terms(n, ndl, rdl);
    vec4 c = ambient;
    c.rgb += diffuse.rgb * ndl;
    c *= texture2D(tex, gl_TexCoord[0].st);
    c.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb *
             highlight(rdl, gl_FrontMaterial.shininess);
    c.rgb = fogged(c.rgb);
    gl_FragColor = c;
}
)";

// Identical to kLitFragment except that the normal comes from the normal map.
const char kNormLitFragment[] = R"(
void main() {
    vec3 n = mapped_normal(normalize(normal));
    float ndl, rdl;
    sun_terms(n, ndl, rdl);
    vec4 c = ambient;
    c.rgb += diffuse.rgb * ndl;
    c *= texture2D(tex, gl_TexCoord[0].st);
    c.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb *
             highlight(rdl, gl_FrontMaterial.shininess);
    c.rgb = fogged(c.rgb);
    gl_FragColor = c;
}
)";

// The specular map replaces the material's specular colour with its rgb, and its alpha sets the
// exponent. An alpha of 0 gives 0.125, and 0.5 gives 64.125. An alpha of 1.0 gives 128.125, which
// reaches the 127.875 threshold, so the material's shininess is used instead.
const char kNormSpecLitFragment[] = R"(
uniform sampler2D smap;
void main() {
    vec3 n = mapped_normal(normalize(normal));
    float ndl, rdl;
    sun_terms(n, ndl, rdl);
    vec4 s = texture2D(smap, gl_TexCoord[0].st);
    float exponent = s.a * 128.0 + 0.125;
    if (exponent >= 127.875) exponent = gl_FrontMaterial.shininess;
    vec4 c = ambient;
    c.rgb += diffuse.rgb * ndl;
    c *= texture2D(tex, gl_TexCoord[0].st);
    c.rgb += s.rgb * gl_LightSource[0].specular.rgb * highlight(rdl, exponent);
    c.rgb = fogged(c.rgb);
    gl_FragColor = c;
}
)";

// Env programs do not light, so the light, diffuse and ambient varyings of kFragmentInputs are
// left out.
const char kEnvInputs[] = R"(
varying vec3 normal;
varying vec3 viewer;
uniform sampler2D tex;
)";

// The environment texel is the whole colour: no lighting and no fog.
const char kEnvFragment[] = R"(
void main() {
    gl_FragColor = environment(normalize(normal));
}
)";

const char kNormEnvFragment[] = R"(
void main() {
    gl_FragColor = environment(mapped_normal(normalize(normal)));
}
)";

// The ground normal texture keeps x in red, z in blue and a light factor in green; y is
// rebuilt (at least 0: quantised texels can overshoot the unit circle).
const char kGroundNormal[] = R"(
vec3 ground_normal(vec4 texel) {
    vec3 n = texel.rgb * 2.0 - 1.0;
    n.y = sqrt(max(0.0, 1.0 - n.z * n.z - n.x * n.x));
    return n;
}
)";

// No normal varying: terrain normals come from the nmap texture, not from the vertices.
const char kTerrainInputs[] = R"(
varying vec3 viewer;
varying vec3 light;
varying vec4 diffuse;
varying vec4 ambient;
uniform sampler2D tex;
uniform sampler2D nmap;
uniform sampler2D smap;
)";

// nmap's green channel scales both the diffuse and the specular terms. smap's red sets specular
// strength and its green sets the exponent (0 gives 0.125, 1 gives 128.125). The decoded normal
// goes through gl_NormalMatrix, so the texture holds normals in model space.
const char kTerrainFragment[] = R"(
void main() {
    vec4 t = texture2D(nmap, gl_TexCoord[0].st);
    float len = t.g;
    vec3 n = normalize(gl_NormalMatrix * ground_normal(t));
    float ndl, rdl;
    sun_terms(n, ndl, rdl);
    vec4 s = texture2D(smap, gl_TexCoord[0].st);
    vec4 c = ambient;
    c.rgb += diffuse.rgb * ndl * len;
    c *= texture2D(tex, gl_TexCoord[0].st);
    c.rgb += s.r * gl_LightSource[0].specular.rgb * highlight(rdl, s.g * 128.0 + 0.125) * len;
    c.rgb = fogged(c.rgb);
    gl_FragColor = c;
}
)";

// Draws a decal's normal map into the ground normal texture, re-expressed on the ground
// normal under the pixel and kept in the ground texture's encoding.
const char kTerrainNormalsFragment[] = R"(
varying vec2 tc;
uniform sampler2D tex;
uniform sampler2D base;
void main() {
    float s = gl_TexCoord[0].s;
    vec2 d = vec2(dFdx(s), -dFdy(s));
    d = length(d) > 0.0 ? normalize(d) : vec2(1.0, 0.0);
    mat2 m = mat2(d, vec2(-d.y, d.x));
    vec4 c = texture2D(tex, gl_TexCoord[0].st);
    vec3 n = c.xzy * 2.0 - 1.0;
    n.x = -n.x;
    n.xz = n.xz * m;
    vec4 r = texture2D(base, tc);
    float baselen = r.g;
    vec3 r1 = ground_normal(r);
    vec3 r0 = vec3(1.0, 0.0, 0.0);
    vec3 r2 = normalize(cross(r0, r1));
    r0 = normalize(cross(r1, r2));
    n = normalize(mat3(r0, r1, r2) * n);
    const float edge = 126.0 / 128.0;
    if (n.x * n.x + n.z * n.z > edge * edge) {
        n.y = 0.0;
        n = normalize(n) * edge;
    }
    vec3 o = (n + 1.0) * 0.5;
    o.g = baselen;
    gl_FragColor = vec4(o, c.a);
}
)";

// The strings own the joined text that shader_source hands out as c_str pointers.
struct Program {
    const char *name;
    std::string vertex, fragment;
};

// The sources, composed once from the pieces above.
const Program *programs() {
    // A function-local static, so the table is composed only on the first call.
    static const Program *table = [] {
        const std::string h = kHeader;
        const std::string tangent = kTangentVarying;
        // Never deleted, so the c_str pointers returned by shader_source stay valid until exit.
        auto *p = new Program[kShaderSlotCount]; // lives until exit
        // Never handed out: shader_source rejects slot 0 before reading the table.
        p[kShaderFixed] = {"", "", ""};
        // Within each stage the order of pieces matters: GLSL needs each function and varying
        // declared before its use.
        p[kShaderLit] = {"lit", h + kLightingInputs + kTransform + kLitVertex,
                         h + kFragmentInputs + kSunTerms + kLitFragment};
        // No kLightingInputs, because env ignores the sun. kEnvInputs replaces kFragmentInputs,
        // since the env vertex stage writes no lighting varyings.
        p[kShaderEnv] = {"env", h + kTransform + kEnvVertex,
                         h + kEnvInputs + kEnvLookup + kEnvFragment};
        // The tangent varying sits after kTransform and before main, which assigns it.
        p[kShaderNormLit] = {"norm_lit",
                             h + kLightingInputs + kTransform + tangent + kNormLitVertex,
                             h + kFragmentInputs + kSunTerms + kNormalMap + kNormLitFragment};
        p[kShaderNormEnv] = {"norm_env", h + kTransform + tangent + kNormEnvVertex,
                             h + kEnvInputs + kNormalMap + kEnvLookup + kNormEnvFragment};
        // Shares the norm_lit vertex stage; only the fragment stage differs, in taking specular
        // colour and exponent from smap.
        p[kShaderNormSpecLit] = {
            "norm_spec_lit", h + kLightingInputs + kTransform + tangent + kNormLitVertex,
            h + kFragmentInputs + kSunTerms + kNormalMap + kNormSpecLitFragment};
        // Has no kSunTerms: this program writes encoded normals, not lit colour.
        p[kShaderTerrainNormals] = {"terrain_normals", h + kTerrainNormalsVertex,
                                    h + kGroundNormal + kTerrainNormalsFragment};
        // The vertex stage has no kTransform, so terrain ignores the bone uniforms.
        p[kShaderTerrain] = {"terrain", h + kLightingInputs + kTerrainVertex,
                             h + kTerrainInputs + kSunTerms + kGroundNormal + kTerrainFragment};
        return p;
    }();
    return table;
}

} // namespace

ShaderSource shader_source(int slot) {
    // The range check covers slot 0, negative values and anything past 7. All of them get an empty
    // name and null texts.
    if (slot < 1 || slot >= kShaderSlotCount) return {"", nullptr, nullptr};
    const Program &p = programs()[slot];
    // The pointers refer to the never-freed table, so callers may keep them.
    return {p.name, p.vertex.c_str(), p.fragment.c_str()};
}
