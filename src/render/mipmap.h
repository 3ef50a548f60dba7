// Mip chains built on the CPU, the texture-detail reduction and the power-of-two rule.
//
// A chain is one buffer: level 0 first, then every further level directly after it,
// each level half the size of the one before (integer division, never below 1) down to
// and including 1 x 1. Pixels have 1, 3 or 4 channels of 8 bits, rows top to bottom.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// mipmap_chain_build flag: a level's alpha is the maximum of its block instead of the mean.
constexpr int kMipMaxAlpha = 1;
// Textures no larger than this on a side are never reduced.
constexpr int kReduceFloor = 128;

// Number of levels of a w x h chain (1 for 1 x 1).
int mip_level_count(int width, int height);
// Size of level `level` (halving, never below 1).
void mip_level_size(int width, int height, int level, int &lw, int &lh);
// Bytes of the whole chain: channels x the sum of the level areas.
std::size_t mip_chain_bytes(int width, int height, int channels);
// Byte offset of level `level` in the chain.
std::size_t mip_level_offset(int width, int height, int channels, int level);

// Fills the levels after level 0 of chain (which holds mip_chain_bytes). Four channels
// are averaged weighted by alpha (a plain mean where the alphas sum to 0 or are all
// opaque); with kMipMaxAlpha the alpha is the block's maximum. Other channel counts are
// plain means. Blocks are 2 x 2, or pairs once one side is 1; means truncate.
void mipmap_chain_build(std::uint8_t *chain, int width, int height, int channels, int flags);
// A new chain from level 0 (width * height * channels bytes).
std::vector<std::uint8_t> mip_chain_from(const std::uint8_t *level0, int width, int height,
                                         int channels, int flags);

bool is_power_of_two(int v);
// The smallest power of two at or above v (v >= 1).
int next_power_of_two(int v);

// The reduction of a chain: a chain whose sides are not powers of two is first resampled
// to the next powers of two by nearest neighbour (pixel (x, y) takes source pixel
// (x * w / W, y * h / H)) and given a fresh chain; then up to `reduction` top levels are
// dropped while both sides exceed kReduceFloor. Returns the remaining chain and updates
// width and height. resampled (optional) tells whether the power-of-two rule applied.
std::vector<std::uint8_t> image_reduce(const std::uint8_t *chain, int &width, int &height,
                                       int channels, int reduction, bool *resampled = nullptr);

// A chain from a picture that carries its own levels ("[mip_custom]"): level 0 (w x h) on
// top of a w x stored_height picture, level 1 below it at the left edge, level 2 below
// level 0 at column w / 2 and every further level below the one before in that column.
// h = stored_height * 2 / 3; false when 2 * stored_height is not a multiple of 3 (the
// caller then builds a chain from the whole picture). Levels that would reach outside
// the picture are built by averaging the level before instead (with flags as for
// mipmap_chain_build).
bool mip_chain_from_custom(const std::uint8_t *picture, int width, int stored_height, int channels,
                           int flags, std::vector<std::uint8_t> &chain, int &height);
