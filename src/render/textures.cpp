/*
 * Loads textures and CPU-side images by name and caches them. A name is first resolved through
 * LINK entries, then looked up in the cache (exact match, then case-insensitive). Failing that,
 * the file is read from the virtual file system as a link, an ANIM1 animation or a delta or PPM
 * grid image, with PNG as the fallback. Every upload goes through texture_create, which takes a
 * packed mip chain and adds the bytes it uploads to a running memory total. Each record carries
 * the generation it was last used in: texture_new_generation starts a new one, reused records are
 * counted again, and texture_purge deletes the rest. Animations keep all their frames in memory,
 * and texture_animate rewrites their texture as the tick advances.
 */
#include "render/textures.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "platform/process.h"
#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/image_files.h"
#include "render/mipmap.h"
#include "render/render_settings.h"
#include "track/grid_image.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <strings.h>

namespace {

// Where a link falls back to while its target loads, and when the target cannot load.
const char kWhiteTexture[] = "@colors/white.png";
// Bounds of an animation file: frames, images, and the text of a frame's PNG name.
constexpr int kMaxAnimFrames = 1 << 16;
constexpr int kMaxAnimImages = 1024;
constexpr int kMaxLinkText = 1023;

// A generation of 0 marks a record that texture_purge never removes. bytes is what its upload
// added to g.memory, and it is added again whenever the record is reused in a later generation.
// name is the request after '!' stripping and link resolution.
struct TextureRecord {
    unsigned tid = 0;
    int generation = 0;
    unsigned long bytes = 0;
    std::string info;
    bool has_info = false;
    std::string name;
};

// pixels is an RGBA mip chain after reduction. bytes counts level 0 at four bytes a pixel and
// never enters g.memory. channels keeps its default of 4.
struct ImageRecord {
    int width = 0, height = 0, channels = 4;
    std::vector<std::uint8_t> pixels;
    int generation = 0;
    unsigned long bytes = 0;
    std::string name;
};

struct LinkEntry {
    std::string link, target;
};

// links persist until textures_release_all. memory counts the texture bytes uploaded or reused
// since the last texture_new_generation.
struct TextureState {
    std::vector<TextureRecord> textures;
    std::vector<ImageRecord> images;
    std::vector<std::unique_ptr<TextureAnimation>> animations;
    std::vector<LinkEntry> links;
    unsigned long memory = 0;
    int generation = 0;
};
TextureState g;

bool debug_on() {
    return process_flags().debug_level >= 1;
}

void clear_gl_errors() {
    // Drains at most 16 queued errors, so the CLAMP_TO_EDGE check below sees only its own error.
    // The bound ends the loop even if errors keep coming.
    for (int i = 0; i < 16 && gl.GetError() != GL_NO_ERROR; i++) {}
}

int wrap_flags(const std::string &name) {
    int flags = 0;
    // "road-hrepeat.png" repeats only across. "-hrepeat." does not contain "-repeat.", so the last
    // test never matches it.
    if (name.find("-hrepeat.") != std::string::npos) flags |= kTextureRepeatS;
    if (name.find("-vrepeat.") != std::string::npos) flags |= kTextureRepeatT;
    if (name.find("-repeat.") != std::string::npos) flags |= kTextureRepeatS | kTextureRepeatT;
    return flags;
}

// The most frequent colour among the edge pixels of level 0, each channel quantised to
// eight levels (the first such colour on a tie), as the border colour of RGB textures.
void edge_colour(const std::uint8_t *pixels, int width, int height, int channels, float out[4]) {
    int counts[512] = {};
    auto count = [&](int x, int y) {
        const std::uint8_t *p = pixels + (std::size_t(y) * width + x) * channels;
        int key = 0;
        // Each channel is scaled to 0..7 and the key is r*64 + g*8 + b. The pixel (255, 128, 0)
        // gives 7, 3, 0, key 472, and a border of (1, 3/7, 0). With one channel, the single value
        // is repeated.
        for (int c = 0; c < 3; c++) key = key * 8 + p[std::min(c, channels - 1)] * 7 / 255;
        counts[key]++;
    };
    // Corner pixels are counted twice, once by each loop.
    for (int x = 0; x < width; x++) {
        count(x, 0);
        count(x, height - 1);
    }
    for (int y = 0; y < height; y++) {
        count(0, y);
        count(width - 1, y);
    }
    int best = 0;
    for (int k = 1; k < 512; k++)
        if (counts[k] > counts[best]) best = k;
    out[0] = float(best / 64) / 7.0f;
    out[1] = float(best / 8 % 8) / 7.0f;
    out[2] = float(best % 8) / 7.0f;
    out[3] = 0;
}

GLenum pixel_format(int channels) {
    return channels == 4 ? GL_RGBA : channels == 3 ? GL_RGB : GL_LUMINANCE;
}

TextureRecord *find_texture(unsigned tid) {
    if (!tid) return nullptr;
    for (TextureRecord &t : g.textures)
        if (t.tid == tid) return &t;
    return nullptr;
}

// The cached record of a name: an exact match, else one that differs only in letter
// case (with a warning).
template <class Record> Record *cache_find(std::vector<Record> &list, const std::string &name) {
    for (Record &r : list)
        if (r.name == name) return &r;
    for (Record &r : list) {
        if (strcasecmp(r.name.c_str(), name.c_str()) == 0) {
            log_printf("Warning: case mismatch on '%.900s'\n", name.c_str());
            return &r;
        }
    }
    return nullptr;
}

LinkEntry *find_link(const std::string &name) {
    for (LinkEntry &l : g.links)
        if (l.link == name) return &l;
    return nullptr;
}

std::string trimmed(const std::string &text) {
    const char *blanks = " \t\r\n";
    std::size_t a = text.find_first_not_of(blanks);
    if (a == std::string::npos) return std::string();
    std::size_t b = text.find_last_not_of(blanks);
    return text.substr(a, b - a + 1);
}

// ---- "LINK" files ----

unsigned load_link(Stream *s, const std::string &name) {
    // The entry exists before the target loads, so a chain of links that leads back
    // here ends at the white texture.
    g.links.push_back({name, kWhiteTexture});
    std::string text;
    int c;
    // Reads at most kMaxLinkText characters of the target name and closes the stream, which
    // texture_load leaves to this function.
    while (text.size() < std::size_t(kMaxLinkText) && (c = stream_getc(s)) >= 0)
        text.push_back(char(c));
    vfs_close(s);
    std::string target = trimmed(text);
    // An empty target, or one that fails to load, returns 0 but keeps the entry pointing at white,
    // so later requests of this name get the white texture.
    unsigned tid = target.empty() ? 0 : texture_load(target.c_str());
    if (tid) {
        const char *cached = texture_name_of(tid);
        // Looked up again because texture_load may have added links and moved the vector's
        // entries. The stored target becomes the cached name, which can differ in letter case.
        if (LinkEntry *l = find_link(name)) l->target = cached ? cached : target;
    }
    return tid;
}

// ---- "ANIM1" files ----

} // namespace

// The layout: a header of frames, images, ticks per frame and loop flag; a frame table of image
// indices, each in [0, images); then each image as "Z7" delta data or "PNG" and a file name. Every
// failure logs and returns false, leaving anim partly filled.
bool anim_read(Stream *s, TextureAnimation &anim) {
    int frames = 0, images = 0, ticks = 0, loop = 0;
    // Positive ticks matter because texture_animate divides by ticks_per_frame.
    if (stream_scan(s, "%d %d %d %d", &frames, &images, &ticks, &loop) != 4 || frames <= 0 ||
        images <= 0 || frames > kMaxAnimFrames || images > kMaxAnimImages || ticks <= 0) {
        log_printf("Error reading .seq header\n");
        return false;
    }
    anim.ticks_per_frame = ticks;
    anim.loop = loop != 0;
    anim.frames.resize(std::size_t(frames));
    for (int &f : anim.frames) {
        if (stream_scan(s, "%d", &f) != 1 || f < 0 || f >= images) {
            log_printf("Error reading .seq frame table\n");
            return false;
        }
    }
    for (int i = 0; i < images; i++) {
        char token[16] = {};
        if (stream_scan(s, "%15s", token) != 1) {
            log_printf("Error reading .seq frame %d\n", i);
            return false;
        }
        ImageData image;
        if (std::strcmp(token, "Z7") == 0) {
            if (!delta_image_read(s, "Z7", 4, image)) {
                log_printf("Error reading .seq frame %d\n", i);
                return false;
            }
        } else if (std::strcmp(token, "PNG") == 0) {
            char line[1024];
            if (!stream_gets(s, line, sizeof line)) {
                log_printf("EOF while reading .seq\n");
                return false;
            }
            std::string png = trimmed(line);
            if (!png_read(png.c_str(), image)) {
                log_printf("Can't read %.900s\n", png.c_str());
                return false;
            }
        } else {
            log_printf("Error reading .seq frame %d\n", i);
            return false;
        }
        // Each image is compared with the first, so all images end up the same size and depth.
        if (!anim.images.empty()) {
            const AnimImage &first = anim.images.front();
            if (image.width != first.width || image.height != first.height) {
                log_printf("Width/height mismatch reading .seq\n");
                return false;
            }
            if (image.channels != first.channels) {
                log_printf("Depth mismatch reading .seq\n");
                return false;
            }
        }
        anim.images.push_back({image.width, image.height, image.channels, std::move(image.pixels)});
    }
    return true;
}

namespace {

// frames[0] exists because anim_read rejects an empty frame table. No reduction is applied and
// compression is cleared. On any failure the animation is destroyed; only a loaded one enters
// g.animations with its texture id.
unsigned load_anim(Stream *s, int flags, int &width, int &height) {
    auto anim = std::make_unique<TextureAnimation>();
    if (!anim_read(s, *anim)) return 0;
    anim->current = anim->frames[0];
    const AnimImage &image = anim->images[std::size_t(anim->current)];
    width = image.width;
    height = image.height;
    unsigned tid = texture_create(image.chain.data(), image.width, image.height, image.channels,
                                  flags & ~kTextureCompress);
    if (!tid) return 0;
    anim->tid = tid;
    g.animations.push_back(std::move(anim));
    return tid;
}

// ---- Images through the decoders ----

// Decodes a delta or PPM image from an open stream whose token was read.
bool decode_grid(Stream *s, ImageKind kind, const char *token, ImageData &image) {
    // Any other kind returns false, and callers then fall back to PNG.
    if (kind == kImageDelta4) return delta_image_read(s, token, 4, image);
    if (kind == kImageDelta3) return delta_image_read(s, token, 3, image);
    if (kind == kImagePpm) return ppm_read(s, token, image);
    return false;
}

void delete_texture(TextureRecord &t) {
    // Does nothing without the DeleteTextures entry. Otherwise the deleted id is reported to the
    // frame state.
    if (t.tid && gl.DeleteTextures) {
        GLuint id = t.tid;
        gl.DeleteTextures(1, &id);
        render_texture_deleted(t.tid);
    }
}

} // namespace

// chain holds level 0 followed by each smaller level, packed, halving down to a minimum of 1. A 4
// x 2 RGB image holds 24 bytes of level 0, then 6 of 2 x 1, then 3 of 1 x 1. Returns 0 when GL is
// not loaded, the chain is null, a size is not positive, or channels is not 1, 3 or 4.
unsigned texture_create(const std::uint8_t *chain, int width, int height, int channels, int flags) {
    if (!gl_api_loaded() || !chain || width <= 0 || height <= 0 ||
        (channels != 1 && channels != 3 && channels != 4))
        return 0;
    const RenderCaps &caps = render_caps();
    // Compression needs OpenGL 2 or later and is never used for one-channel images.
    const bool compress = (flags & kTextureCompress) && caps.version_major > 1 && channels != 1;
    GLenum format = pixel_format(channels);
    GLint internal = GLint(format);
    if (compress) internal = channels == 3 ? GL_COMPRESSED_RGB_ARB : GL_COMPRESSED_RGBA_ARB;

    GLuint tid = 0;
    gl.GenTextures(1, &tid);
    if (!tid) return 0;
    gl.BindTexture(GL_TEXTURE_2D, tid);
    // The direct bind makes the frame state's remembered bindings stale, so they are forgotten.
    render_forget_bindings();
    clear_gl_errors();
    bool old_driver = false;
    const GLenum wraps[2] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T};
    const int repeat[2] = {kTextureRepeatS, kTextureRepeatT};
    for (int i = 0; i < 2; i++) {
        if (flags & repeat[i]) {
            gl.TexParameteri(GL_TEXTURE_2D, wraps[i], GL_REPEAT);
            continue;
        }
        // CLAMP is set first so a rejected CLAMP_TO_EDGE still leaves a clamp. A rejection marks
        // an old driver, which gets the cheaper nearest-level filters below.
        gl.TexParameteri(GL_TEXTURE_2D, wraps[i], GL_CLAMP);
        clear_gl_errors();
        gl.TexParameteri(GL_TEXTURE_2D, wraps[i], GL_CLAMP_TO_EDGE);
        if (gl.GetError() != GL_NO_ERROR) old_driver = true;
    }
    const bool single = (flags & kTextureSingleLevel) != 0;
    GLint min_filter = old_driver ? (single ? GL_NEAREST : GL_LINEAR_MIPMAP_NEAREST)
                                  : (single ? GL_LINEAR : GL_LINEAR_MIPMAP_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    float border[4] = {0, 0, 0, 0};
    // RGB textures get the edge colour with alpha 0 as their border; the others get transparent
    // black.
    if (channels == 3) edge_colour(chain, width, height, channels, border);
    gl.TexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    const int levels = single ? 1 : mip_level_count(width, height);
    // MAX_LEVEL 0 makes a single uploaded level a complete texture.
    if (single) gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    const std::uint8_t *level = chain;
    int lw = width, lh = height;
    for (int i = 0; i < levels; i++) {
        gl.TexImage2D(GL_TEXTURE_2D, i, internal, lw, lh, 0, format, GL_UNSIGNED_BYTE, level);
        GLint stored = 0;
        if (compress)
            gl.GetTexLevelParameteriv(GL_TEXTURE_2D, i, GL_TEXTURE_COMPRESSED_ARB, &stored);
        // A compressed level counts the size the driver reports; otherwise width * height *
        // channels is counted. The source pointer always advances by the uncompressed size.
        if (stored) {
            GLint size = 0;
            gl.GetTexLevelParameteriv(GL_TEXTURE_2D, i, GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB,
                                      &size);
            g.memory += static_cast<unsigned long>(std::max(size, 0));
        } else {
            g.memory += static_cast<unsigned long>(lw) * static_cast<unsigned long>(lh) *
                        static_cast<unsigned long>(channels);
        }
        level += std::size_t(lw) * lh * channels;
        lw = std::max(1, lw / 2);
        lh = std::max(1, lh / 2);
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return tid;
}

unsigned texture_create_reduced(const std::uint8_t *chain, int width, int height, int channels,
                                int reduction, int flags) {
    if (!chain || width <= 0 || height <= 0) return 0;
    std::vector<std::uint8_t> reduced = image_reduce(chain, width, height, channels, reduction);
    return texture_create(reduced.data(), width, height, channels, flags);
}

unsigned texture_load(const char *request) {
    if (!request || !*request) return 0;
    std::string name = request;
    int reduction = render_settings().model_texture_reduction;
    // A leading '!' turns reduction off. The name is stripped before lookup, so "!x" and "x" share
    // one record, at whichever reduction loaded it first.
    if (name[0] == '!') {
        reduction = 0;
        name.erase(0, 1);
    }
    // Links resolve before the cache, so a link's own name never gets a texture record.
    if (const LinkEntry *l = find_link(name)) name = l->target;
    if (TextureRecord *t = cache_find(g.textures, name)) {
        // A record reused in a new generation has its bytes counted again, because
        // texture_new_generation zeroed the total. Generation-0 records are never counted again.
        if (t->generation != 0 && t->generation != g.generation) {
            t->generation = g.generation;
            g.memory += t->bytes;
        }
        return t->tid;
    }
    // Cached textures are served without GL; new loads need it.
    if (!gl_api_loaded()) return 0;
    Stream *s = vfs_open(name.c_str(), "rb");
    if (!s) {
        if (debug_on()) log_printf("Can't open texture \"%.900s\"\n", name.c_str());
        return 0;
    }
    const unsigned long memory_before = g.memory;
    int flags = wrap_flags(name);
    char token[16];
    ImageKind kind = image_read_kind(s, token);
    unsigned tid = 0;
    std::string info;
    bool has_info = false;
    int width = 0, height = 0;
    // load_link closes the stream itself.
    if (kind == kImageLink) return load_link(s, name);
    // Animations are created at their own size, without resampling or its warning.
    bool animation = kind == kImageAnim;
    if (animation) {
        tid = load_anim(s, flags, width, height);
    } else if (kind == kImageDelta4 || kind == kImageDelta3 || kind == kImagePpm) {
        ImageData image;
        if (decode_grid(s, kind, token, image)) {
            width = image.width;
            height = image.height;
            tid = texture_create_reduced(image.pixels.data(), width, height, image.channels,
                                         reduction, flags);
        }
    }
    vfs_close(s);
    // An unknown kind, a decode error or a failed upload all fall back to png_read by name, which
    // opens the file again.
    if (!tid) {
        ImageData image;
        if (!png_read(name.c_str(), image)) return 0;
        animation = false;
        // A "[compress]" tag in the PNG info asks for compression. Setting 0 forbids it, 2 forces
        // it, and any other value leaves the choice to the tag. Grid images never get compressed.
        if (image_info_has(image.info, "[compress]")) flags |= kTextureCompress;
        switch (render_settings().texture_compress) {
        case 0:
            flags &= ~kTextureCompress;
            break;
        case 2:
            flags |= kTextureCompress;
            break;
        default:
            break;
        }
        width = image.width;
        height = image.height;
        info = std::move(image.info);
        has_info = !info.empty();
        tid = texture_create_reduced(image.pixels.data(), width, height, image.channels, reduction,
                                     flags);
    }
    if (!tid) return 0;
    if (!animation && (!is_power_of_two(width) || !is_power_of_two(height)))
        log_printf("Warning: Non power of 2 texture '%.950s'\n", name.c_str());
    if (debug_on())
        log_printf("loaded tid %d (%.900s) %dx%d, generation %d\n", int(tid), name.c_str(), width,
                   height, g.generation);
    TextureRecord record;
    record.tid = tid;
    record.generation = g.generation;
    // The bytes this load added, later counted again whenever the texture is reused in a new
    // generation.
    record.bytes = g.memory - memory_before;
    record.info = std::move(info);
    record.has_info = has_info;
    record.name = name;
    g.textures.push_back(std::move(record));
    return tid;
}

// Returns the RGBA chain of an image kept in memory. Links are not followed and no GL is needed.
// The width and height are the decoded size, and any output pointer may be null.
bool image_load(const char *request, const std::uint8_t **pixels, int *width, int *height) {
    if (!request || !*request) return false;
    std::string name = request;
    int reduction = render_settings().model_texture_reduction;
    if (name[0] == '!') {
        reduction = 0;
        name.erase(0, 1);
    }
    ImageRecord *r = cache_find(g.images, name);
    if (!r) {
        Stream *s = vfs_open(name.c_str(), "rb");
        if (!s) {
            if (debug_on()) log_printf("Can't open texture \"%.900s\"\n", name.c_str());
            return false;
        }
        char token[16];
        ImageKind kind = image_read_kind(s, token);
        ImageData image;
        bool ok = decode_grid(s, kind, token, image);
        vfs_close(s);
        // If the grid decoders fail, the same file is tried as a PNG.
        if (!ok && !png_read(name.c_str(), image)) return false;
        int w = image.width, h = image.height;
        std::vector<std::uint8_t> chain =
            image_reduce(image.pixels.data(), w, h, image.channels, reduction);
        if (image.channels != 4) {
            // Every level to RGBA, alpha 255.
            const std::size_t count = chain.size() / std::size_t(image.channels);
            std::vector<std::uint8_t> rgba(count * 4);
            for (std::size_t k = 0; k < count; k++) {
                const std::uint8_t *p = &chain[k * image.channels];
                for (int c = 0; c < 3; c++) rgba[4 * k + c] = p[std::min(c, image.channels - 1)];
                rgba[4 * k + 3] = 255;
            }
            chain = std::move(rgba);
        }
        ImageRecord record;
        record.width = w;
        record.height = h;
        record.pixels = std::move(chain);
        record.bytes = static_cast<unsigned long>(w) * static_cast<unsigned long>(h) * 4;
        record.name = name;
        record.generation = g.generation;
        g.images.push_back(std::move(record));
        r = &g.images.back();
    } else if (r->generation != 0 && r->generation != g.generation) {
        r->generation = g.generation;
    }
    if (pixels) *pixels = r->pixels.data();
    if (width) *width = r->width;
    if (height) *height = r->height;
    return true;
}

const char *texture_name_of(unsigned tid) {
    const TextureRecord *t = find_texture(tid);
    return t ? t->name.c_str() : nullptr;
}

const char *texture_info_of(unsigned tid) {
    const TextureRecord *t = find_texture(tid);
    return t && t->has_info ? t->info.c_str() : nullptr;
}

const char *image_name_of(const std::uint8_t *pixels) {
    if (!pixels) return nullptr;
    for (const ImageRecord &r : g.images)
        if (r.pixels.data() == pixels) return r.name.c_str();
    return nullptr;
}

namespace {

// Only with the shaders setting on. It tries the skin name, then the model texture name, and cuts
// each at its last dot. For "car.png" the normal lookup tries car_norm.seq, car_norm.png and
// car_norm.ppm in that order. The first that loads is returned; if none does, the result is 0.
unsigned companion(const char *skin, const char *model, const char *const suffixes[3]) {
    if (!render_settings().shaders) return 0;
    for (const char *base : {skin, model}) {
        if (!base || !*base) continue;
        const char *dot = std::strrchr(base, '.');
        if (!dot) continue;
        std::string stem(base, std::size_t(dot - base));
        for (int i = 0; i < 3; i++)
            if (unsigned tid = texture_load((stem + suffixes[i]).c_str())) return tid;
    }
    return 0;
}

} // namespace

unsigned texture_companion_normal(const char *skin_name, const char *model_texture_name) {
    static const char *const kSuffixes[3] = {"_norm.seq", "_norm.png", "_norm.ppm"};
    return companion(skin_name, model_texture_name, kSuffixes);
}

unsigned texture_companion_specular(const char *skin_name, const char *model_texture_name) {
    static const char *const kSuffixes[3] = {"_spec.seq", "_spec.png", "_spec.ppm"};
    return companion(skin_name, model_texture_name, kSuffixes);
}

void texture_animate(int tick) {
    for (const auto &a : g.animations) {
        if (a->paused) continue;
        const int frames = int(a->frames.size());
        // Ticks before start_tick count as 0. Starting at 100 with 10 ticks a frame, tick 170
        // gives index 7: 7 % 5 = 2 when looping over five frames, or the last frame, 4, when not.
        int index = std::max(0, tick - a->start_tick) / a->ticks_per_frame;
        index = a->loop ? index % frames : std::min(index, frames - 1);
        const int image = a->frames[std::size_t(index)];
        if (image == a->current) continue;
        const AnimImage &im = a->images[std::size_t(image)];
        // Leaves the animation's texture bound on unit 0. Every level is replaced, so each image's
        // chain must hold the full mip chain texture_create uploaded.
        render_bind_texture_unit(0, a->tid);
        const GLenum format = pixel_format(im.channels);
        const int levels = mip_level_count(im.width, im.height);
        for (int level = 0; level < levels; level++) {
            int lw, lh;
            mip_level_size(im.width, im.height, level, lw, lh);
            gl.TexSubImage2D(GL_TEXTURE_2D, level, 0, 0, lw, lh, format, GL_UNSIGNED_BYTE,
                             im.chain.data() +
                                 mip_level_offset(im.width, im.height, im.channels, level));
        }
        a->current = image;
    }
}

// Restarts every animation on tid from its first frame at this tick.
void texture_anim_start(unsigned tid, int tick) {
    for (const auto &a : g.animations) {
        if (a->tid != tid) continue;
        a->paused = false;
        a->start_tick = tick;
    }
}

// Returns the first animation on tid, which stays owned by the cache, or null.
TextureAnimation *texture_anim_pause(unsigned tid) {
    for (const auto &a : g.animations) {
        if (a->tid != tid) continue;
        a->paused = true;
        return a.get();
    }
    return nullptr;
}

unsigned long texture_memory() {
    return g.memory;
}

int texture_generation() {
    return g.generation;
}

// After this call, texture_load counts each reused texture again, and texture_purge removes the
// records not reused.
void texture_new_generation() {
    g.generation++;
    g.memory = 0;
}

void texture_purge() {
    // A record is stale when its generation is nonzero and not the current one.
    auto stale = [](int generation) { return generation != 0 && generation != g.generation; };
    std::erase_if(g.textures, [&](TextureRecord &t) {
        if (!stale(t.generation)) return false;
        if (debug_on()) log_printf("deleting tid %d (%.900s)\n", int(t.tid), t.name.c_str());
        delete_texture(t);
        return true;
    });
    std::erase_if(g.images, [&](const ImageRecord &r) {
        if (!stale(r.generation)) return false;
        if (debug_on()) log_printf("deleting image %.900s\n", r.name.c_str());
        return true;
    });
    int index = 0;
    // An animation is kept only while its texture still has a record. index is its position in the
    // list before removal, used only for the log.
    std::erase_if(g.animations, [&](const std::unique_ptr<TextureAnimation> &a) {
        const int i = index++;
        if (find_texture(a->tid)) return false;
        if (debug_on()) log_printf("deleting anim %d for tid %d\n", i, int(a->tid));
        return true;
    });
}

void textures_release_all() {
    // The reset also returns the generation to 0, so records loaded before the next
    // texture_new_generation are never purged, and forgets every link.
    for (TextureRecord &t : g.textures) delete_texture(t);
    // Animation textures are in the texture list too, unless their load failed midway.
    g = TextureState();
}

int texture_cache_count() {
    return int(g.textures.size());
}

int image_cache_count() {
    return int(g.images.size());
}
