// Benchmarks of the texture path: the mip chain of a 1024 x 1024 RGBA image, a 1024 x 1024
// PNG decoded, mipped and uploaded (plain and compressed) on Mesa's software driver, and
// the time from no context to a first frame with the shader programs linked.
//
// Run from anywhere; the offscreen context needs no display. For the first-frame figure
// without Mesa's shader cache: MESA_SHADER_CACHE_DISABLE=true bin/bench_textures
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "files/vfs.h"
#include "platform/window.h"
#include "render/caps.h"
#include "render/mipmap.h"
#include "render/render.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "track/grid_image.h"

namespace fs = std::filesystem;

namespace {

// A 1024 x 1024 RGBA picture with soft gradients and a varying alpha.
std::vector<std::uint8_t> picture(int side, int channels) {
    std::vector<std::uint8_t> px(std::size_t(side) * side * channels);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            std::uint8_t *p = &px[(std::size_t(y) * side + x) * channels];
            p[0] = std::uint8_t(x * 255 / side);
            p[1] = std::uint8_t(y * 255 / side);
            p[2] = std::uint8_t((x ^ y) & 255);
            if (channels == 4) p[3] = std::uint8_t(((x / 32 + y / 32) & 1) ? 255 : (x + y) & 255);
        }
    return px;
}

void BM_MipChain1024Rgba(benchmark::State &state) {
    const int side = 1024;
    std::vector<std::uint8_t> chain(mip_chain_bytes(side, side, 4));
    std::vector<std::uint8_t> level0 = picture(side, 4);
    std::copy(level0.begin(), level0.end(), chain.begin());
    for (auto _ : state) {
        mipmap_chain_build(chain.data(), side, side, 4, 0);
        benchmark::DoNotOptimize(chain.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(level0.size()));
}
BENCHMARK(BM_MipChain1024Rgba)->Unit(benchmark::kMillisecond);

// A data tree with one 1024 x 1024 RGB PNG and an offscreen context.
struct TextureBench {
    std::string dir;
    Window *window = nullptr;
    TextureBench() {
        char templ[] = "/tmp/vq-bench-textures-XXXXXX";
        if (!mkdtemp(templ)) std::abort();
        dir = std::string(templ) + "/";
        fs::create_directories(dir + "install");
        fs::create_directories(dir + "xdg");
        setenv("VQ_HOME", (dir + "install").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "xdg").c_str(), 1);
        vfs_reset_for_tests();
        std::vector<std::uint8_t> rgb = picture(1024, 3);
        // Written bottom-up: the picture upside down, which does not matter here.
        png_write_rgb((dir + "install/big.png").c_str(), rgb.data(), 1024, 1024);
        WindowSpec spec;
        spec.backend = WindowBackend::offscreen;
        spec.width = spec.height = 64;
        window = window_open(spec);
        if (!window || !render_detect_caps()) std::abort();
    }
    ~TextureBench() {
        render_stop();
        window_close(window);
        vfs_reset_for_tests();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_PngDecodeMipUpload(benchmark::State &state) {
    TextureBench bench;
    render_settings().texture_compress = int(state.range(0)); // 0 never, 2 always
    for (auto _ : state) {
        textures_release_all();
        unsigned tid = texture_load("!@big.png");
        if (!tid) state.SkipWithError("texture did not load");
        benchmark::DoNotOptimize(tid);
    }
    state.counters["texture_kB"] = double(texture_memory()) / 1024;
    state.SetLabel(state.range(0) ? "compressed" : "plain");
}
BENCHMARK(BM_PngDecodeMipUpload)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// From no context to a drawn first frame: context, capabilities, the seven programs.
void BM_ContextToFirstFrame(benchmark::State &state) {
    for (auto _ : state) {
        WindowSpec spec;
        spec.backend = WindowBackend::offscreen;
        spec.width = 640;
        spec.height = 480;
        Window *w = window_open(spec);
        FrameInfo info{};
        if (!w || !frame_begin(w, &info) || !render_detect_caps()) {
            state.SkipWithError("no context");
            window_close(w);
            break;
        }
        if (!shader_compile_all()) state.SkipWithError("programs did not link");
        frame_end(w);
        render_stop();
        window_close(w);
    }
}
BENCHMARK(BM_ContextToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
