// Textures and CPU images by virtual name, with their caches.
//
// Everything is requested by name; a leading "!" loads at full detail (no reduction).
// Textures and images are cached by name and purged by generation: each track load
// starts a new generation and texture_purge deletes what was not requested since.
// Everything loaded in generation 0 (start-up: HUD images, fonts, menus) stays.
//
// Files: "Z7"/"Z6" delta images, PPM, PNG (with side information), "ANIM1" animations
// and "LINK" files, recognised by their first token. A texture whose name contains
// "-hrepeat." repeats horizontally, "-vrepeat." vertically, "-repeat." both ways;
// everything else is clamped to its edges.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Stream;

// texture_create flags.
constexpr int kTextureRepeatS = 1;     // repeat horizontally
constexpr int kTextureRepeatT = 2;     // repeat vertically
constexpr int kTextureCompress = 4;    // compressed internal format (OpenGL 2 and later)
constexpr int kTextureSingleLevel = 8; // level 0 only, no mipmaps

// Creates a texture from a complete mip chain (see render/mipmap.h) of 1, 3 or 4
// channels; adds its size to the texture memory total. Returns the texture object, or
// 0 without a context or for a bad size.
unsigned texture_create(const std::uint8_t *chain, int width, int height, int channels, int flags);
// Applies the reduction and the power-of-two rule (image_reduce), then texture_create.
unsigned texture_create_reduced(const std::uint8_t *chain, int width, int height, int channels,
                                int reduction, int flags);

// The main entry: the texture of a virtual name, loaded once and cached. 0 when it cannot
// be loaded ("Can't open texture ..." at debug level).
unsigned texture_load(const char *name);
// The CPU image of a name as RGBA with its mip chain (reduction applied), cached like
// textures. The pixels stay valid until the image is purged.
bool image_load(const char *name, const std::uint8_t **pixels, int *width, int *height);

// The name a texture was requested under (after links, without "!"), or null.
const char *texture_name_of(unsigned tid);
// A texture's side information (PNG text chunks and ".info" file), or null for none.
const char *texture_info_of(unsigned tid);
// The name of the cached image whose pixels these are, or null.
const char *image_name_of(const std::uint8_t *pixels);

// Companion textures of a skin: with shaders on, the skin name and then the model
// texture name, each with its extension replaced by "_norm.seq", "_norm.png",
// "_norm.ppm" (the first that loads); 0 when shaders are off or none loads.
unsigned texture_companion_normal(const char *skin_name, const char *model_texture_name);
unsigned texture_companion_specular(const char *skin_name, const char *model_texture_name);

// A texture animation ("ANIM1" file).
struct AnimImage {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> chain;
};
struct TextureAnimation {
    unsigned tid = 0;
    int current = 0;         // the image uploaded now
    int ticks_per_frame = 1; // > 0
    bool loop = false;
    int start_tick = 0;
    bool paused = false;
    std::vector<AnimImage> images;
    std::vector<int> frames; // image index of every frame
};
// Reads an animation file after its "ANIM1" token (no OpenGL): the header, the frame
// table (indices inside the images) and the images, all of one size and depth. False
// (logged) on any fault.
bool anim_read(Stream *s, TextureAnimation &anim);
// Shows each running animation's frame for the race clock tick, re-uploading a texture
// only when its visible image changes.
void texture_animate(int tick);
// Restarts the animation of tid at tick (and un-pauses it).
void texture_anim_start(unsigned tid, int tick);
// Pauses the animation of tid; returns it, or null when tid has none.
TextureAnimation *texture_anim_pause(unsigned tid);

// Texture memory of the current generation in bytes.
unsigned long texture_memory();
// The generation new requests belong to (0 until the first track load).
int texture_generation();
// Starts a new generation and zeroes the memory total (before a track load).
void texture_new_generation();
// Deletes every texture, image and animation not requested in generation 0 or the
// current generation ("deleting tid %d (%s)", ... at debug level).
void texture_purge();
// Deletes everything and forgets the caches (context teardown, tests).
void textures_release_all();

// How many textures and images the caches hold.
int texture_cache_count();
int image_cache_count();
