// The animation optimiser: an animation given as the pictures a viewer shows, one
// per frame, written as the smallest GIF frames that show the same pictures.
//
// For each picture it weighs what the frame before may leave behind (kept,
// cleared to the background, or put back as before it) and codes only the
// rectangle that differs from there; inside it, pixels that did not change may be
// the transparent index or their own colour, whichever continues the LZW string
// further. Pictures equal to the one before become part of it (delays added).
// Every frame takes the smaller of the shared table and a table of its own, and
// the smallest code size its indices allow.
//
// The frames it makes are ordinary coded frames of a TGIFImage: the writer
// copies them as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gif/ZelkGIF.h"

namespace zelk {

// A pixel of a picture: a colour as the platform keeps it (red in the low byte),
// or clear (nothing painted, the background shows).
inline constexpr uint32_t kClearPixel = 0xFF000000u;

struct TAnimationPicture {
    std::vector<uint32_t> Pixels;     // Width x Height, top row first (or empty, and Indices)
    uint16_t DelayMs = 0;
    std::vector<std::string> Comments;  // lines of the frame's comment, if it has one
    // In place of Pixels: Width x Height entries of TAnimationPictures::Colours,
    // a quarter of the memory for pictures of few colours (the optimiser holds
    // every picture; the pages it touches cost as much as a good part of its work).
    std::vector<uint8_t> Indices;
};

struct TAnimationPictures {
    int Width = 0;
    int Height = 0;
    std::vector<TAnimationPicture> Pictures;
    // The key colour the first frame carries, so that what a viewer paints behind
    // the animation stays as it was (clNone: the first frame has none).
    TColor FirstKey = clNone;
    // The pixels that pictures given by Indices show.
    std::vector<uint32_t> Colours;
};

struct TOptimizeOptions {
    // 0: every pixel exactly as given. N > 0: a pixel may be shown in a colour that
    // differs from its own by at most N in each of red, green and blue, where that
    // lets the LZW strings run longer (and unchanged pixels stay when they are that
    // close).
    int Lossy = 0;
    // A viewer may play the animation again over the last frame instead of a
    // clear screen: where the first picture leaves the screen clear, the last
    // frame is cleared after it is shown.
    bool ClearBeforeLoop = true;
};

// What the optimiser could not do.
inline constexpr const char* SOptimizeTooManyColors = "a frame needs more than 256 colours";

// Replaces image's frames, global table and background by the optimised frames
// of pictures (the loop settings and image comments stay as image has them).
// Raises EInvalidGraphicOperation with SOptimizeTooManyColors when a frame's
// changed pixels hold more than 255 colours; image is unchanged then.
void EncodeOptimizedFrames(const TAnimationPictures& pictures, const TOptimizeOptions& options, TGIFImage& image);

}  // namespace zelk
