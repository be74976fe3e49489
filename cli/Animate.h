// zgif animate: an animated GIF from a series of BMP or PNG pictures of one size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour/ZelkGraph.h"

namespace zelk::cli {

struct AnimateOptions {
    uint16_t delayMs = 100;
    uint16_t loops = 0;  // the count the loop extension stores; 0 plays forever
    TColorReduction reduction = TColorReduction::rdRefined;
    TDithering dithering = TDithering::None;
    bool transparent = false;  // fully transparent PNG pixels become the transparent index
    bool optimize = false;     // frames after the first hold only what changed
    int lossy = 0;             // with optimize: how far a pixel's colour may stray (0: exact)
    std::vector<uint16_t> delaysMs;  // one per picture, in place of delayMs, when given

    uint16_t DelayOf(size_t frame) const { return frame < delaysMs.size() ? delaysMs[frame] : delayMs; }
};

// The number an animate option (--delay, --loop) gives, 0 .. 65535; false when
// the text is not such a number.
bool ParseAnimateNumber(const std::string& text, uint16_t& value);

// Reads the pictures in order, makes the frames and saves OUT (atomically, so a
// failure leaves no OUT behind). fileInWork always names the file the current
// step works on, for the error message of a failure. Progress goes to standard
// error when it is a terminal and the work takes more than a second.
void Animate(const std::string& out, const std::vector<std::string>& pictures, const AnimateOptions& options,
             std::string& fileInWork);

}  // namespace zelk::cli
