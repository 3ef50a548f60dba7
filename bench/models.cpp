// Benchmarks of model drawing: software skinning of the rider body (what the fixed-
// function path does for every rider every frame), and bike_draw's submission of one
// bike with its rider on Mesa's software driver, with the shader programs and without.
//
// Run from the build's bin/ folder as built (the generated models are read from the
// program's folder); the offscreen context needs no display.
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "files/zm.h"
#include "platform/window.h"
#include "render/bike_draw.h"
#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/model.h"
#include "render/render.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "riding.h"
#include "sim/bike_pose.h"
#include "ui/world_view.h"

namespace {

// A private home folder: nothing here writes, but the file layer looks there first.
void private_home() {
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/vqbenchXXXXXX";
    if (mkdtemp(tmpl)) setenv("XDG_DATA_HOME", tmpl, 1);
}

// The rider body skinned with the bones of a riding bike: one iteration is one rider.
void BM_SoftwareSkinRiderBody(benchmark::State &state) {
    private_home();
    ZmModel body;
    if (!zm_load("@rider_body.zm", body)) {
        state.SkipWithError("the generated rider_body.zm is not beside the benchmark");
        return;
    }
    Bike *bike = riding_bike();
    BoneArrays bones;
    bike_bone_arrays(bike->model, bike_pose(bike), bones);
    int vertices = 0;
    for (const Mesh &m : body.meshes) vertices += m.vertex_count;
    for (auto _ : state) {
        for (Mesh &m : body.meshes)
            mesh_skin(m, bones.centres, bones.translations, bones.rotations, kBoneCount);
        benchmark::DoNotOptimize(body.meshes[0].positions.data());
    }
    state.counters["vertices"] = vertices;
    riding_done(bike);
}
BENCHMARK(BM_SoftwareSkinRiderBody)->Unit(benchmark::kMicrosecond);

// bike_draw of one bike with its rider, seen from 25 ft: the calls and the driver's work
// on the submitting thread (llvmpipe rasterises on its own threads; the queue is drained
// every 40 bikes, as a grid's frame would). Arg 1: shader programs, 0: fixed function.
void BM_BikeDrawSubmission(benchmark::State &state) {
    private_home();
    WindowSpec spec;
    spec.backend = WindowBackend::offscreen;
    spec.width = 640;
    spec.height = 480;
    spec.depth_bits = 24;
    Window *window = window_open(spec);
    FrameInfo info{};
    if (!window || !frame_begin(window, &info) || !render_detect_caps()) {
        state.SkipWithError("no offscreen context");
        window_close(window);
        return;
    }
    const bool shaders = state.range(0) != 0;
    render_settings() = RenderSettings();
    render_settings().shaders =
        shaders && render_shader_capable(render_caps()) && shader_compile_all();
    render_settings().reflections = true;
    if (shaders && !render_settings().shaders) state.SkipWithError("no shader programs");
    Bike *bike = riding_bike();
    BikeParts parts;
    bike_parts_load(parts, rider_look(bike));
    if (!parts.models[kModelBody]) state.SkipWithError("the bike's models did not load");
    const Vec3 frame = body_position(bike->body[kBodyFrame]);
    const Vec3 eye = frame + Vec3{25, 4, 0};
    render_set_projection(640, 480, 70);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.Rotatef(-90, 0, 1, 0); // looking along -x, at the bike's right side
    gl.Translatef(float(-eye.x), float(-eye.y), float(-eye.z));
    gl.Fogf(GL_FOG_DENSITY, 0);
    gl.Enable(GL_DEPTH_TEST);
    gl.Enable(GL_LIGHT0);
    int drawn = 0;
    const BikePose pose = bike_pose(bike);
    for (auto _ : state) {
        bike_draw(parts, pose, kViewWhole, eye);
        if (++drawn % 40 == 0) {
            gl.Finish();
            gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        }
    }
    gl.Finish();
    render_stats_reset();
    bike_draw(parts, pose, kViewWhole, eye);
    state.counters["model_polygons"] = render_stats().model_polygons;
    state.SetLabel(render_settings().shaders ? "shader programs" : "fixed function");
    riding_done(bike);
    frame_end(window);
    render_stop();
    window_close(window);
}
BENCHMARK(BM_BikeDrawSubmission)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
