/*
 * Mixes 8-bit voices into output blocks through one global mixer state, g_mix. Each voice has a
 * left and a right Record, each linked into a per-side list picked by its level (0..31, from
 * volume and pan). mixer_mix walks those lists from the loudest level down: it mixes records
 * through the precomputed level table while the channel budget lasts and only advances the rest.
 * Voice operations take the mixer lock through OpLock and change rate, volume, pan, flags or
 * samples. Volume and pan changes relink the records, and the next block applies restarts and
 * level changes at a zero crossing.
 */
#include "sound/mixer.h"

#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Positions and steps carry 31 fraction bits, so a step of 1 << 31 moves one sample per output
// frame.
constexpr int kFracBits = 31;

// Samples shared by a voice and its copies; refs counts the voices holding the block, and the
// mixer_voice_free that drops it to zero deletes it.
struct SampleBlock {
    int refs = 1;
    std::vector<std::uint8_t> data;
};

// One side of a voice: the level it should have, the level actually being mixed, its own read
// position and the links of the list for its level.
struct Record {
    Voice *voice = nullptr;
    int level = 0;       // from volume and pan
    int used = 0;        // the level the previous block mixed with (0 when only advanced)
    std::int64_t pos = 0; // data position << 31 | fraction
    int last_sign = 0;   // sign of the last sample mixed (-1, 0, +1)
    int waited = 0;      // frames mixed while waiting for a crossing
    bool restarted = false; // the pending restart was applied in this block
    int list = -1;          // the level list it is in, -1 for none
    Record *prev = nullptr, *next = nullptr;
};

} // namespace

// Plays sample at rate through its two records. Stop sets finished, and so does reaching the end
// without looping; the end of the next block then drops the voice from the lists.
struct Voice {
    SampleBlock *sample = nullptr;
    int rate = 0; // playback rate, samples per second
    int volume = 32767, pan = 0;
    bool looping = false, playing = false, restart = false, finished = false;
    Record rec[2]; // left, right
};

namespace {

// The single mixer state: output format, the per-level byte tables, the list heads for each side
// indexed by level, and the int accumulators of the current block, grown to the largest block
// seen.
struct Mixer {
    int rate = 22050;
    bool stereo = true;
    int budget = 16;
    bool tables_built = false;
    int table[kMixLevels][256];
    Record *lists[2][kMixLevels] = {};
    std::vector<int> acc[2];
    std::mutex lock;
    bool measure = false;
    double longest_hold = 0, longest_hold_cpu = 0;
};
Mixer g_mix;

// The lock of a voice operation; with measuring on, the time it was held is kept: on the
// wall clock, and in processor time (which leaves out the thread being descheduled).
class OpLock {
public:
    // The guard is built first, so timing starts only once the lock is held and time spent waiting
    // for it is not counted. The destructor body runs before guard_ releases the lock.
    OpLock() : guard_(g_mix.lock) {
        if (!g_mix.measure) return;
        start_ = std::chrono::steady_clock::now();
        cpu_start_ = clock_thread_cpu_seconds();
    }
    ~OpLock() {
        if (!g_mix.measure) return;
        double held =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        g_mix.longest_hold = std::max(g_mix.longest_hold, held);
        g_mix.longest_hold_cpu =
            std::max(g_mix.longest_hold_cpu, clock_thread_cpu_seconds() - cpu_start_);
    }

private:
    std::lock_guard<std::mutex> guard_;
    std::chrono::steady_clock::time_point start_;
    double cpu_start_ = 0;
};

// Fills table[level][u] with the sample's signed offset from 128, its magnitude reduced by one and
// scaled by level/32, so ±1 and level 0 give 0. Example: level 31 and u 255 give 126*31/32 = 122;
// u 0 gives -(127*31/32) = -123.
void build_tables() {
    if (g_mix.tables_built) return;
    for (int level = 0; level < kMixLevels; ++level) {
        for (int u = 0; u < 256; ++u) {
            int s = u - 128, v = 0;
            if (level > 0 && s > 0) v = (s - 1) * level / 32;
            if (level > 0 && s < 0) v = -((-s - 1) * level / 32);
            g_mix.table[level][u] = v;
        }
    }
    g_mix.tables_built = true;
}

void unlink(Record &r) {
    if (r.list < 0) return;
    // The side is found from which of its voice's two records r is.
    int side = &r == &r.voice->rec[0] ? 0 : 1;
    if (r.prev)
        r.prev->next = r.next;
    else
        g_mix.lists[side][r.list] = r.next;
    if (r.next) r.next->prev = r.prev;
    r.prev = r.next = nullptr;
    r.list = -1;
}

// Inserts at the head of its level's list (most recently inserted first).
void link(Record &r, int side) {
    unlink(r);
    Record *&head = g_mix.lists[side][r.level];
    r.prev = nullptr;
    r.next = head;
    if (head) head->prev = &r;
    head = &r;
    r.list = r.level;
}

// At pan 0 and volume 32767 both sides get 32767*32767 >> 26 = 15. Pan 32767 gives left 0 and
// right 65535*32767 >> 26 = 31. In mono the pan counts as fully left, so the left record reaches
// 31 and the right one stays 0.
void compute_levels(Voice &v) {
    long long pan = g_mix.stereo ? v.pan : -32768;
    long long vol = v.volume;
    v.rec[0].level = int(((32767 - pan) * vol) >> 26);
    v.rec[1].level = int((vol * (pan + 32768)) >> 26);
}

void relist(Voice &v) {
    int before[2] = {v.rec[0].level, v.rec[1].level};
    compute_levels(v);
    // A voice that is not playing only stores its levels; mixer_voice_play links it later.
    if (!v.playing) return;
    for (int side = 0; side < 2; ++side)
        if (v.rec[side].level != before[side] || v.rec[side].list < 0) link(v.rec[side], side);
}

// A 44100 Hz voice on a 22050 Hz output moves two samples per frame; rate 0 holds the position
// still.
std::int64_t step_of(const Voice &v) {
    return (std::int64_t(std::max(v.rate, 0)) << kFracBits) / std::max(g_mix.rate, 1);
}

// Keeps a position inside the data: a looping voice wraps, any other one finishes.
bool wrap_or_finish(Voice &v, Record &r, std::int64_t end) {
    if (r.pos < end) return true;
    if (v.looping) {
        // The modulo keeps the fraction and any overshoot past the end.
        r.pos %= end;
        return true;
    }
    v.finished = true;
    return false;
}

// A record that is not heard in this block: it only moves on.
void advance(Record &r, int frames) {
    Voice &v = *r.voice;
    if (v.finished) return;
    // Nothing is heard, so a pending restart applies at once, without waiting for a crossing.
    if (v.restart && !r.restarted) {
        r.pos = 0;
        r.restarted = true;
    }
    // With used cleared, the next block that mixes this record applies its level and any restart
    // immediately.
    r.used = 0;
    r.waited = 0;
    r.last_sign = 0;
    std::int64_t end = std::int64_t(v.sample->data.size()) << kFracBits;
    r.pos += step_of(v) * frames;
    wrap_or_finish(v, r, end);
}

// A record mixed with sound into acc.
void mix_record(Record &r, int *acc, int frames) {
    Voice &v = *r.voice;
    if (v.finished) return;
    const std::uint8_t *data = v.sample->data.data();
    const std::int64_t end = std::int64_t(v.sample->data.size()) << kFracBits;
    const std::int64_t step = step_of(v);
    // How many frames a pending change may wait: 344 at 22050 Hz.
    const int crossing_wait = std::max(g_mix.rate / 64, 1);
    bool restart = v.restart && !r.restarted;
    if (r.used == 0) {
        // Nothing was heard before: the new level and the restart apply at once.
        r.used = r.level;
        if (restart) r.pos = 0, r.restarted = true, restart = false;
    }
    bool pending = restart || r.used != r.level;
    for (int i = 0; i < frames; ++i) {
        if (!wrap_or_finish(v, r, end)) break;
        int u = data[r.pos >> kFracBits];
        int s = u - 128;
        int sign = (s > 0) - (s < 0);
        if (pending) {
            // Level changes and restarts wait for the sample to cross 128 (at most 1/64 s).
            bool crossed = s == 0 || (r.last_sign != 0 && sign != r.last_sign) ||
                           ++r.waited > crossing_wait;
            if (crossed) {
                r.used = r.level;
                r.waited = 0;
                pending = false;
                if (restart) {
                    r.pos = 0;
                    r.restarted = true;
                    restart = false;
                    // After a restart this frame mixes the first sample, and the step below moves
                    // on from 0.
                    u = data[0];
                    s = u - 128;
                    sign = (s > 0) - (s < 0);
                }
            }
        }
        // Until the crossing comes, the record keeps mixing at the old level.
        acc[i] += g_mix.table[r.used][u];
        r.last_sign = sign;
        r.pos += step;
    }
    // While a change is still pending, waited carries over into the next block, so the wait stays
    // bounded across blocks.
    if (!pending) r.waited = 0;
}

// Whether a record is heard: it has a level, or it still fades out at its old level.
bool audible(const Record &r, int side) {
    if (side == 1 && !g_mix.stereo) return false;
    // A record whose level dropped to 0 stays audible until the crossing sets used to 0. After
    // that it is only advanced, which keeps used at 0.
    return r.level >= 1 || (r.used >= 1 && r.used != r.level);
}

} // namespace

void mixer_configure(int rate, bool stereo, int budget) {
    std::lock_guard<std::mutex> g(g_mix.lock);
    build_tables();
    g_mix.rate = std::max(rate, 1);
    g_mix.stereo = stereo;
    g_mix.budget = std::max(budget, 0);
    // Levels depend on stereo, so the levels of every listed voice are recomputed.
    for (int side = 0; side < 2; ++side)
        for (int level = 0; level < kMixLevels; ++level)
            for (Record *r = g_mix.lists[side][level]; r; r = r->next) compute_levels(*r->voice);
    // Records whose level changed move to their lists.
    std::vector<Voice *> playing;
    // Voices are gathered before relinking because link changes the lists being walked. Every
    // playing voice has its left record listed.
    for (int level = 0; level < kMixLevels; ++level)
        for (Record *r = g_mix.lists[0][level]; r; r = r->next) playing.push_back(r->voice);
    for (Voice *v : playing)
        for (int side = 0; side < 2; ++side)
            if (v->rec[side].list != v->rec[side].level) link(v->rec[side], side);
}

int mixer_rate() {
    return g_mix.rate;
}
bool mixer_stereo() {
    return g_mix.stereo;
}

int mixer_level_value(int level, int u) {
    build_tables();
    // Clamping the level and masking u let any input index the table.
    return g_mix.table[std::clamp(level, 0, kMixLevels - 1)][u & 255];
}

void mixer_mix(std::uint8_t *out, int frames) {
    if (frames <= 0) return;
    std::lock_guard<std::mutex> g(g_mix.lock);
    build_tables();
    int channels = g_mix.stereo ? 2 : 1;
    for (int c = 0; c < channels; ++c) {
        if (int(g_mix.acc[c].size()) < frames) g_mix.acc[c].resize(std::size_t(frames));
        std::fill(g_mix.acc[c].begin(), g_mix.acc[c].begin() + frames, 0);
    }
    // Each record mixed costs one unit of budget, so a stereo voice heard on both sides takes two.
    // Records are served from level 31 down and, within a level, most recently linked first; the
    // left and right lists are walked side by side.
    int budget = g_mix.budget;
    for (int level = kMixLevels - 1; level >= 0; --level) {
        Record *a = g_mix.lists[0][level], *b = g_mix.lists[1][level];
        while (a || b) {
            Record *pair[2] = {a, b};
            if (a) a = a->next;
            if (b) b = b->next;
            for (int side = 0; side < 2; ++side) {
                Record *r = pair[side];
                if (!r) continue;
                if (audible(*r, side) && budget > 0) {
                    --budget;
                    mix_record(*r, g_mix.acc[side].data(), frames);
                } else {
                    advance(*r, frames);
                }
            }
        }
    }
    // The block is done: restarts are cleared, the right record follows the left one,
    // and finished voices leave the lists.
    for (int level = 0; level < kMixLevels; ++level) {
        Record *r = g_mix.lists[0][level];
        while (r) {
            // next is saved first because unlink clears r->next.
            Record *next = r->next;
            Voice &v = *r->voice;
            v.restart = false;
            v.rec[0].restarted = v.rec[1].restarted = false;
            // The right record may only have been advanced, or may have restarted at a different
            // crossing. Copying the left position keeps both sides on the same sample.
            v.rec[1].pos = v.rec[0].pos;
            if (v.finished) {
                unlink(v.rec[0]);
                unlink(v.rec[1]);
                v.playing = false;
            }
            r = next;
        }
    }
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            int v = g_mix.acc[c][std::size_t(i)];
            // Sums beyond the byte range saturate to 0 or 255. In stereo each frame is written
            // left then right.
            out[i * channels + c] = std::uint8_t(v < -127 ? 0 : v > 126 ? 255 : v + 128);
        }
    }
}

Voice *mixer_voice_create(int length, const std::uint8_t *data, int rate) {
    if (length < 1 || !data) return nullptr;
    auto *block = new SampleBlock;
    int out_rate = g_mix.rate;
    if (rate > 0 && rate != out_rate) {
        // Example: 100 samples at 11025 Hz on a 22050 Hz output become 200 samples, each source
        // sample taken twice. The voice's rate is set to the output rate, so it then plays one
        // stored sample per frame.
        std::int64_t n = std::max<std::int64_t>(1, std::int64_t(length) * out_rate / rate);
        block->data.resize(std::size_t(n));
        for (std::int64_t i = 0; i < n; ++i)
            block->data[std::size_t(i)] =
                data[std::min<std::int64_t>(i * rate / out_rate, length - 1)];
    } else {
        block->data.assign(data, data + length);
    }
    Voice *v = new Voice;
    v->sample = block;
    v->rate = out_rate;
    for (Record &r : v->rec) r.voice = v;
    compute_levels(*v);
    return v;
}

Voice *mixer_voice_copy(const Voice *voice) {
    if (!voice) return nullptr;
    // The copy starts not playing and with no restart pending; it shares the sample block and adds
    // to its count.
    Voice *v = new Voice;
    OpLock g;
    v->sample = voice->sample;
    v->sample->refs++;
    v->rate = voice->rate;
    v->volume = voice->volume;
    v->pan = voice->pan;
    v->looping = voice->looping;
    for (Record &r : v->rec) r.voice = v;
    compute_levels(*v);
    return v;
}

void mixer_voice_free(Voice *voice) {
    if (!voice) return;
    SampleBlock *release = nullptr;
    {
        OpLock g;
        unlink(voice->rec[0]);
        unlink(voice->rec[1]);
        // The block is deleted after the lock is released. The voice is already out of the lists,
        // so mixing can no longer reach either one.
        if (--voice->sample->refs == 0) release = voice->sample;
    }
    delete release;
    delete voice;
}

void mixer_voice_play(Voice *voice) {
    if (!voice) return;
    OpLock g;
    // An already playing voice only gets the restart, which the next block applies at a crossing
    // if the voice is heard. Clearing finished keeps a stopped voice listed when play comes before
    // the block that would drop it.
    voice->restart = true;
    voice->finished = false;
    if (voice->playing) return;
    voice->playing = true;
    compute_levels(*voice);
    for (int side = 0; side < 2; ++side) {
        Record &r = voice->rec[side];
        // used 0 lets the first mixed block apply the level and the restart at once.
        r.used = 0;
        r.waited = 0;
        r.last_sign = 0;
        link(r, side);
    }
}

void mixer_voice_stop(Voice *voice) {
    if (!voice) return;
    OpLock g;
    // Mixing of the voice stops at once; the end of the next block unlinks it and clears playing.
    voice->finished = true;
}

void mixer_voice_set_rate(Voice *voice, int rate) {
    if (!voice) return;
    OpLock g;
    // step_of reads this at the next block; 0 freezes the position.
    voice->rate = std::max(rate, 0);
}

void mixer_voice_set_volume(Voice *voice, int volume) {
    if (!voice) return;
    OpLock g;
    voice->volume = std::clamp(volume, 0, 32767);
    relist(*voice);
}

void mixer_voice_set_pan(Voice *voice, int pan) {
    if (!voice) return;
    OpLock g;
    voice->pan = std::clamp(pan, -32768, 32767);
    relist(*voice);
}

void mixer_voice_set_loop(Voice *voice, bool loop) {
    if (!voice) return;
    OpLock g;
    voice->looping = loop;
}

int mixer_voice_position(const Voice *voice) {
    if (!voice) return 0;
    OpLock g;
    // 0 while a restart is pending, because the position is about to jump there.
    if (!voice->playing || voice->restart) return 0;
    return int(voice->rec[0].pos >> kFracBits);
}

void mixer_voice_write(Voice *voice, int length, const std::uint8_t *data, int position) {
    if (!voice || !data || length <= 0) return;
    OpLock g;
    // The block is shared, so every copy of the voice plays what is written.
    std::vector<std::uint8_t> &dst = voice->sample->data;
    int n = int(dst.size());
    if (length > n) {
        // Only the last n bytes survive a wrapped write of all of them.
        position = int((std::int64_t(position) + (length - n)) % n);
        data += length - n;
        length = n;
    }
    // Example: 8 samples, 10 bytes at position 3. The position becomes 5 and the first 2 bytes are
    // skipped; 3 bytes land at 5..7 and 5 at 0..4. The double modulo also maps negative positions
    // into 0..n-1.
    position = ((position % n) + n) % n;
    int first = std::min(length, n - position);
    std::memcpy(dst.data() + position, data, std::size_t(first));
    if (length > first) std::memcpy(dst.data(), data + first, std::size_t(length - first));
}

VoiceInfo mixer_voice_info(const Voice *voice) {
    VoiceInfo info;
    if (!voice) return info;
    // A plain lock, so inspection does not count toward the hold figures.
    std::lock_guard<std::mutex> g(g_mix.lock);
    info.length = int(voice->sample->data.size());
    info.rate = voice->rate;
    info.volume = voice->volume;
    info.pan = voice->pan;
    for (int side = 0; side < 2; ++side) {
        info.level[side] = voice->rec[side].level;
        info.used_level[side] = voice->rec[side].used;
    }
    info.looping = voice->looping;
    info.playing = voice->playing;
    info.restart = voice->restart;
    info.finished = voice->finished;
    info.listed = voice->rec[0].list >= 0;
    return info;
}

int mixer_voice_sample(const Voice *voice, int index) {
    if (!voice) return 128;
    std::lock_guard<std::mutex> g(g_mix.lock);
    const std::vector<std::uint8_t> &d = voice->sample->data;
    return index >= 0 && index < int(d.size()) ? d[std::size_t(index)] : 128;
}

int mixer_playing_count() {
    std::lock_guard<std::mutex> g(g_mix.lock);
    int n = 0;
    for (int level = 0; level < kMixLevels; ++level)
        for (Record *r = g_mix.lists[0][level]; r; r = r->next) ++n;
    return n;
}

void mixer_measure_holds(bool on) {
    std::lock_guard<std::mutex> g(g_mix.lock);
    g_mix.measure = on;
    g_mix.longest_hold = g_mix.longest_hold_cpu = 0;
}

double mixer_longest_hold(bool processor_time) {
    std::lock_guard<std::mutex> g(g_mix.lock);
    return processor_time ? g_mix.longest_hold_cpu : g_mix.longest_hold;
}
