/*
 * Builds and reads mip chains held in one buffer. Level sizes and offsets come from repeated
 * halving. mipmap_chain_build fills each level from the one before it through reduce_level.
 * image_reduce may resample to powers of two, then skips top levels. mip_chain_from_custom copies
 * levels stored inside a picture and switches to averaging once a level would fall outside it.
 */
#include "render/mipmap.h"

#include <algorithm>
#include <cstring>

namespace {

// One level from the one before it (lw x lh -> nw x nh).
void reduce_level(const std::uint8_t *src, int lw, int lh, std::uint8_t *dst, int nw, int nh,
                  int channels, int flags) {
    // Never called with both sides 1. With an odd side the last pixel is left out: 5 x 1 -> 2 x 1
    // averages pixels 0,1 and 2,3, and pixel 4 is unused.
    const bool pairs_x = lh == 1; // a row: pairs side by side
    const bool pairs_y = lw == 1; // a column: pairs one above the other
    const int n = pairs_x || pairs_y ? 2 : 4;
    for (int y = 0; y < nh; y++) {
        for (int x = 0; x < nw; x++) {
            const std::uint8_t *px[4];
            if (pairs_x) {
                px[0] = src + std::size_t(2 * x) * channels;
                px[1] = px[0] + channels;
            } else if (pairs_y) {
                px[0] = src + std::size_t(2 * y) * channels;
                px[1] = px[0] + channels;
            } else {
                // Top-left of the 2 x 2 block. px[2] and px[3] are the same pair one source row
                // down; an odd last row or column is never read.
                px[0] = src + (std::size_t(2 * y) * lw + 2 * x) * channels;
                px[1] = px[0] + channels;
                px[2] = px[0] + std::size_t(lw) * channels;
                px[3] = px[2] + channels;
            }
            std::uint8_t *out = dst + (std::size_t(y) * nw + x) * channels;
            if (channels != 4) {
                for (int c = 0; c < channels; c++) {
                    int sum = 0;
                    for (int k = 0; k < n; k++) sum += px[k][c];
                    out[c] = std::uint8_t(sum / n);
                }
                continue;
            }
            int alpha_sum = 0, alpha_max = 0;
            for (int k = 0; k < n; k++) {
                alpha_sum += px[k][3];
                alpha_max = std::max(alpha_max, int(px[k][3]));
            }
            // Fully transparent or fully opaque blocks take the plain mean, since weighting would
            // divide by zero or give the same result. Example: alphas 255,0,0,0 give pixel 0's
            // colour exactly (sum 255 x c / 255) and a mean alpha of 63.
            const bool plain = alpha_sum == 0 || alpha_sum == 255 * n;
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                for (int k = 0; k < n; k++) sum += plain ? px[k][c] : px[k][c] * px[k][3];
                out[c] = std::uint8_t(plain ? sum / n : sum / alpha_sum);
            }
            out[3] = std::uint8_t((flags & kMipMaxAlpha) ? alpha_max : alpha_sum / n);
        }
    }
}

} // namespace

// Counts halvings until both sides reach 1: 8 x 2 -> 4 x 1 -> 2 x 1 -> 1 x 1 is 4 levels.
int mip_level_count(int width, int height) {
    int levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        levels++;
    }
    return levels;
}

void mip_level_size(int width, int height, int level, int &lw, int &lh) {
    lw = width;
    lh = height;
    for (int i = 0; i < level; i++) {
        lw = std::max(1, lw / 2);
        lh = std::max(1, lh / 2);
    }
}

// The offset is the byte total of all earlier levels. For 4 x 2 with 3 channels the areas are 8, 2
// and 1, so the offsets are 0, 24 and 30. Passing level == count gives the whole chain, 33 bytes,
// which mip_chain_bytes uses.
std::size_t mip_level_offset(int width, int height, int channels, int level) {
    std::size_t offset = 0;
    int lw = width, lh = height;
    for (int i = 0; i < level; i++) {
        offset += std::size_t(lw) * std::size_t(lh) * std::size_t(channels);
        lw = std::max(1, lw / 2);
        lh = std::max(1, lh / 2);
    }
    return offset;
}

std::size_t mip_chain_bytes(int width, int height, int channels) {
    return mip_level_offset(width, height, channels, mip_level_count(width, height));
}

void mipmap_chain_build(std::uint8_t *chain, int width, int height, int channels, int flags) {
    std::uint8_t *level = chain;
    int lw = width, lh = height;
    // Each level is written straight after the one it is built from, so chain must hold
    // mip_chain_bytes(width, height, channels).
    while (lw > 1 || lh > 1) {
        int nw = std::max(1, lw / 2), nh = std::max(1, lh / 2);
        std::uint8_t *next = level + std::size_t(lw) * lh * channels;
        reduce_level(level, lw, lh, next, nw, nh, channels, flags);
        level = next;
        lw = nw;
        lh = nh;
    }
}

std::vector<std::uint8_t> mip_chain_from(const std::uint8_t *level0, int width, int height,
                                         int channels, int flags) {
    std::vector<std::uint8_t> chain(mip_chain_bytes(width, height, channels));
    std::memcpy(chain.data(), level0, std::size_t(width) * height * channels);
    mipmap_chain_build(chain.data(), width, height, channels, flags);
    return chain;
}

bool is_power_of_two(int v) {
    return v > 0 && (v & (v - 1)) == 0;
}

int next_power_of_two(int v) {
    int p = 1;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
}

std::vector<std::uint8_t> image_reduce(const std::uint8_t *chain, int &width, int &height,
                                       int channels, int reduction, bool *resampled) {
    std::vector<std::uint8_t> fresh;
    const std::uint8_t *src = chain;
    const bool resample = !is_power_of_two(width) || !is_power_of_two(height);
    if (resampled) *resampled = resample;
    if (resample) {
        const int W = next_power_of_two(width), H = next_power_of_two(height);
        std::vector<std::uint8_t> level0(std::size_t(W) * H * channels);
        for (int y = 0; y < H; y++) {
            const std::uint8_t *row =
                chain + std::size_t((long long)y * height / H) * width * channels;
            std::uint8_t *out = &level0[std::size_t(y) * W * channels];
            for (int x = 0; x < W; x++)
                std::memcpy(out + std::size_t(x) * channels,
                            row + std::size_t((long long)x * width / W) * channels,
                            std::size_t(channels));
        }
        // The fresh chain is built with flags 0, so its alpha is always the block mean.
        fresh = mip_chain_from(level0.data(), W, H, channels, 0);
        src = fresh.data();
        width = W;
        height = H;
    }
    int dropped = 0;
    // Both sides must exceed the floor before a drop. Example: 512 x 256 with reduction 3 drops
    // one level to 256 x 128, then stops because 128 is not above 128. Each drop steps src past
    // the current level.
    while (dropped < reduction && width > kReduceFloor && height > kReduceFloor) {
        src += std::size_t(width) * height * channels;
        width /= 2;
        height /= 2;
        dropped++;
    }
    // The levels left over form a complete chain of the smaller size, so their byte count is
    // mip_chain_bytes of the new sides.
    return std::vector<std::uint8_t>(src, src + mip_chain_bytes(width, height, channels));
}

bool mip_chain_from_custom(const std::uint8_t *picture, int width, int stored_height, int channels,
                           int flags, std::vector<std::uint8_t> &chain, int &height) {
    chain.clear();
    // Only a stored height that is a multiple of 3 passes, e.g. 96 gives a level 0 height of 64.
    if (width <= 0 || stored_height <= 0 || (2 * stored_height) % 3 != 0) return false;
    height = 2 * stored_height / 3;
    chain.assign(mip_chain_bytes(width, height, channels), 0);
    const int levels = mip_level_count(width, height);
    const std::size_t pixel = std::size_t(channels);
    // Where each stored level starts in the picture.
    int x = 0, y = 0, below = 0;
    for (int level = 0; level < levels; level++) {
        int lw, lh;
        mip_level_size(width, height, level, lw, lh);
        // With a 64 x 64 level 0 in a 64 x 96 picture: level 1 (32 x 32) sits at (0, 64) and level
        // 2 (16 x 16) at (32, 64). Level 3 follows at (32, 80) and level 4 at (32, 88), each moved
        // down by the height of the level before.
        if (level == 1) {
            x = 0;
            y = height;
        } else if (level == 2) {
            x = width / 2;
            y = height;
        } else if (level > 2) {
            y += below;
        }
        below = lh;
        std::uint8_t *dst = chain.data() + mip_level_offset(width, height, channels, level);
        // Level 0 always fits, because height <= stored_height. So this branch is reached only at
        // level 1 or later, and level - 1 is valid.
        const bool inside = x + lw <= width && y + lh <= stored_height;
        if (!inside) {
            // The picture has no room for this level (a wide picture's levels of height
            // 1 run past its bottom): build it and every later one by averaging.
            int pw, ph;
            mip_level_size(width, height, level - 1, pw, ph);
            const std::uint8_t *prev =
                chain.data() + mip_level_offset(width, height, channels, level - 1);
            // A chain rebuilt from the previous level. Its levels after its first are exactly this
            // level and every later one, so copying them completes the output chain.
            std::vector<std::uint8_t> rest(mip_chain_bytes(pw, ph, channels));
            std::memcpy(rest.data(), prev, std::size_t(pw) * ph * pixel);
            mipmap_chain_build(rest.data(), pw, ph, channels, flags);
            std::memcpy(dst, rest.data() + std::size_t(pw) * ph * pixel,
                        rest.size() - std::size_t(pw) * ph * pixel);
            return true;
        }
        for (int r = 0; r < lh; r++)
            std::memcpy(dst + std::size_t(r) * lw * pixel,
                        picture + (std::size_t(y + r) * width + x) * pixel,
                        std::size_t(lw) * pixel);
    }
    return true;
}
