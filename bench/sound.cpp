// Engine sound costs: synthesising one second of one bike's engine (with the shipped
// 450f description when it is installed beside the program), mixing one second of 40
// voices with a budget of 16 at 44100 Hz stereo, and the main thread's longest hold of
// the mixer lock while 40 engines are updated frame by frame.
#include "sim/bike.h"
#include "sim/catalogue.h"
#include "sound/audio.h"
#include "sound/engine_sound.h"
#include "sound/mixer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

const BikeModel &model_of(const char *cls) {
    for (int i = 0; i < kBikeModelCount; ++i)
        if (std::string(bike_models()[i].class_name) == cls) return bike_models()[i];
    return bike_models()[0];
}

void BM_EngineSecond(benchmark::State &state) {
    auto es = std::make_unique<EngineSound>();
    engine_sound_init(*es, "450f", "");
    state.SetLabel(es->desc.table ? es->desc.table->name : "?");
    double rpm = 4000;
    std::vector<std::uint8_t> bytes(kEngineRate);
    for (auto _ : state) {
        // One second at 100 frames a second, the engine revving up and down, as bytes.
        for (int f = 0; f < 100; ++f) {
            rpm = 7000 + 4000 * std::sin(f * 0.05);
            int start = es->write;
            engine_sound_synthesise(*es, rpm, 15, kEngineRate / 100);
            for (int k = 0; k < kEngineRate / 100; ++k) {
                double v = std::rint(es->ring[(start + k) & (kEngineRing - 1)] * 127 + 127);
                bytes[std::size_t(f * 441 + k)] = std::uint8_t(std::clamp(v, 0.0, 255.0));
            }
        }
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_EngineSecond)->Unit(benchmark::kMillisecond);

void BM_MixFortyVoicesOneSecond(benchmark::State &state) {
    mixer_configure(44100, true, 16);
    std::vector<Voice *> voices;
    std::vector<std::uint8_t> data(kEngineRing);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(128 + 100 * std::sin(double(i) * 0.05));
    for (int v = 0; v < 40; ++v) {
        Voice *voice = mixer_voice_create(kEngineRing, data.data(), 0);
        mixer_voice_set_loop(voice, true);
        mixer_voice_set_rate(voice, 40000 + 200 * v);
        mixer_voice_set_volume(voice, 800 * (v + 1));
        mixer_voice_set_pan(voice, -30000 + 1500 * v);
        mixer_voice_play(voice);
        voices.push_back(voice);
    }
    const int fragment = 44100 / 64;
    std::vector<std::uint8_t> out(std::size_t(fragment) * 2);
    for (auto _ : state) {
        for (int f = 0; f < 64; ++f) mixer_mix(out.data(), fragment);
        benchmark::DoNotOptimize(out.data());
    }
    for (Voice *v : voices) mixer_voice_free(v);
}
BENCHMARK(BM_MixFortyVoicesOneSecond)->Unit(benchmark::kMillisecond);

// 40 engines on the recording driver at 44100 Hz, a frame of 1/60 s mixed and then every
// engine updated; the counter is the longest time an engine update held the lock.
void BM_FortyEnginesLockHold(benchmark::State &state) {
    audio_open_recording(44100, 735);
    std::vector<std::unique_ptr<Bike>> bikes;
    std::vector<std::unique_ptr<EngineSound>> sounds;
    const char *classes[] = {"50", "125", "250", "250f", "450f"};
    for (int i = 0; i < 40; ++i) {
        bikes.push_back(std::make_unique<Bike>());
        bikes.back()->model = model_of(classes[i % 5]);
        bikes.back()->engine_speed = float(300 + 20 * i);
        bikes.back()->input.throttle = 0.7f;
        sounds.push_back(std::make_unique<EngineSound>());
        engine_sound_create(*sounds.back(), bikes.back().get(), "");
    }
    for (int warm = 0; warm < 20; ++warm) {
        audio_record_step(audio_current(), nullptr);
        for (int i = 0; i < 40; ++i) engine_sound_update(*sounds[std::size_t(i)], bikes[std::size_t(i)].get(), 1);
    }
    mixer_measure_holds(true);
    for (auto _ : state) {
        audio_record_step(audio_current(), nullptr);
        for (int i = 0; i < 40; ++i) engine_sound_update(*sounds[std::size_t(i)], bikes[std::size_t(i)].get(), 1);
    }
    state.counters["longest_hold_us"] = mixer_longest_hold(false) * 1e6;
    state.counters["longest_hold_cpu_us"] = mixer_longest_hold(true) * 1e6;
    mixer_measure_holds(false);
    for (auto &s : sounds) engine_sound_free(*s);
    audio_close(audio_current());
}
BENCHMARK(BM_FortyEnginesLockHold)->Unit(benchmark::kMillisecond)->Iterations(300);

// The longest the main thread can wait for the lock with a device: one fragment's mix.
void BM_FragmentOfFortyEngines(benchmark::State &state) {
    mixer_configure(22050, true, 16);
    std::vector<Voice *> voices;
    std::vector<std::uint8_t> data(kEngineRing, 150);
    for (int v = 0; v < 40; ++v) {
        Voice *voice = mixer_voice_create(kEngineRing, data.data(), 0);
        mixer_voice_set_loop(voice, true);
        mixer_voice_set_rate(voice, 44100);
        mixer_voice_set_volume(voice, 800 * (v + 1));
        mixer_voice_play(voice);
        voices.push_back(voice);
    }
    std::vector<std::uint8_t> out(22050 / 64 * 2);
    for (auto _ : state) mixer_mix(out.data(), 22050 / 64);
    for (Voice *v : voices) mixer_voice_free(v);
}
BENCHMARK(BM_FragmentOfFortyEngines)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
