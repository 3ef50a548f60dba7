// The OpenGL entry points, fetched at run time through the platform's proc-address
// lookup (never linked directly). Every OpenGL call of the program goes through `gl`:
// gl.BindTexture(GL_TEXTURE_2D, tid). Only src/render/ (and render tests) include this.
//
// Extension entry points are fetched whether or not the driver lists the extension; a
// non-null pointer proves nothing (Mesa hands out stubs): the flags of RenderCaps decide
// what may be called.
#pragma once
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1 // declarations only: they give the pointer types below
#endif
#include <GL/gl.h>
#include <GL/glext.h>

// clang-format off
// OpenGL 1.1 functions.
#define VQ_GL_CORE(X)                                                                             \
    X(GetString) X(GetIntegerv) X(GetFloatv) X(GetError) X(Enable) X(Disable) X(IsEnabled)        \
    X(Hint) X(Viewport) X(Scissor) X(Clear) X(ClearColor) X(ClearDepth) X(CullFace)               \
    X(FrontFace) X(ShadeModel) X(PolygonMode) X(PolygonOffset) X(DepthFunc) X(DepthMask)          \
    X(ColorMask) X(BlendFunc) X(AlphaFunc) X(Finish) X(Flush) X(PixelStorei) X(ReadPixels)        \
    X(ReadBuffer) X(DrawBuffer) X(MatrixMode) X(LoadIdentity) X(LoadMatrixf) X(MultMatrixf)       \
    X(PushMatrix) X(PopMatrix) X(Frustum) X(Ortho) X(Translatef) X(Rotatef) X(Scalef)             \
    X(GenTextures) X(DeleteTextures) X(BindTexture) X(IsTexture) X(TexParameteri)                 \
    X(TexParameterfv) X(TexImage2D) X(TexSubImage2D) X(CopyTexSubImage2D) X(GetTexImage)          \
    X(GetTexLevelParameteriv) X(GetTexParameteriv) X(GetTexParameterfv) X(TexEnvi) X(TexEnvfv)    \
    X(TexGeni) X(TexGenfv) X(Begin) X(End) X(Vertex2f) X(Vertex3f) X(Vertex3fv) X(Normal3f)       \
    X(Normal3fv) X(TexCoord2f) X(TexCoord2fv) X(Color3f) X(Color4f) X(Color4fv) X(Color4ub)       \
    X(Lightfv) X(Lighti) X(LightModelfv) X(LightModeli) X(Materialfv) X(Materialf)                \
    X(ColorMaterial) X(Fogf) X(Fogi) X(Fogfv) X(VertexPointer) X(NormalPointer)                   \
    X(TexCoordPointer) X(ColorPointer) X(EnableClientState) X(DisableClientState)                 \
    X(DrawArrays) X(DrawElements) X(GenLists) X(NewList) X(EndList) X(CallList) X(DeleteLists)    \
    X(PushAttrib) X(PopAttrib) X(LineWidth) X(PointSize)

// Extension functions: ARB_multitexture, EXT_framebuffer_object, the ARB shader objects,
// ARB_texture_compression, KHR_debug and EXT_blend_func_separate.
#define VQ_GL_EXTENSION(X)                                                                        \
    X(ActiveTextureARB) X(ClientActiveTextureARB) X(MultiTexCoord2fARB) X(MultiTexCoord3fvARB)    \
    X(MultiTexCoord4fvARB) X(MultiTexCoord4ivARB) X(GenFramebuffersEXT) X(BindFramebufferEXT)     \
    X(FramebufferTexture2DEXT) X(CheckFramebufferStatusEXT) X(DeleteFramebuffersEXT)              \
    X(GenerateMipmapEXT) X(GenRenderbuffersEXT) X(BindRenderbufferEXT)                            \
    X(RenderbufferStorageEXT) X(FramebufferRenderbufferEXT) X(DeleteRenderbuffersEXT)             \
    X(CreateShaderObjectARB) X(ShaderSourceARB) X(CompileShaderARB) X(CreateProgramObjectARB)     \
    X(AttachObjectARB) X(LinkProgramARB) X(GetObjectParameterivARB) X(GetInfoLogARB)              \
    X(GetAttachedObjectsARB) X(DetachObjectARB) X(DeleteObjectARB) X(UseProgramObjectARB)         \
    X(GetUniformLocationARB) X(GetUniformivARB) X(Uniform1iARB) X(Uniform1fARB)                   \
    X(Uniform3fvARB) X(Uniform4fvARB) X(UniformMatrix3fvARB) X(GetCompressedTexImageARB)          \
    X(DebugMessageCallback) X(DebugMessageControl) X(BlendFuncSeparateEXT)
// clang-format on

struct GlApi {
#define VQ_GL_MEMBER(name) decltype(&::gl##name) name = nullptr;
    VQ_GL_CORE(VQ_GL_MEMBER)
    VQ_GL_EXTENSION(VQ_GL_MEMBER)
#undef VQ_GL_MEMBER
};

extern GlApi gl;

// Where entry points come from: the platform's proc-address lookup of the current
// context.
using GlProcLookup = void *(*)(const char *name);

// Fetches every entry point with lookup. Returns false when a core 1.1 function is
// missing (no usable context); extension functions may stay null.
bool gl_api_load(GlProcLookup lookup);
// Whether gl_api_load succeeded since start (or the last gl_api_reset).
bool gl_api_loaded();
// Forgets every entry point (after the context is gone).
void gl_api_reset();
// Counts the successful loads: objects made under one number belong to that context.
unsigned gl_api_serial();
