// One notion of a damaged frame for every command of zgif: info names the damage,
// the commands that write something stop at it (or, asked to, keep what decodes).
#pragma once

#include <string>
#include <vector>

#include "gif/ZelkGIF.h"

namespace zelk::cli {

// One frame as a full decode finds it. damage is empty for a sound frame.
struct FrameReport {
    TGIFFrame* frame;
    std::string damage;
    bool decoded;  // a picture came out (whole, or as far as tolerated damage let it)
    bool Damaged() const { return !damage.empty(); }
};

// What is wrong with a frame after a decode that raised error (empty when it did
// not): a code size outside 2..9, data that end before the picture is full,
// codes the string table cannot hold, codes whose strings loop. Empty when sound.
std::string DamageOf(const TGIFFrame& frame, const std::string& error);

// What a decode's error says of the data, in the words DamageOf uses.
std::string DamageOfError(const std::string& error);

// "frame N is damaged (why)".
std::string DamageText(int index, const std::string& damage);

// Decodes frame index (its picture stays). Running out of memory or past the
// budget is the command's failure, never a damaged frame.
FrameReport InspectFrame(TGIFImage& image, int index);

// Decodes every frame, dropping each picture once looked at: the memory used is
// that of one frame, whatever the number of frames.
std::vector<FrameReport> InspectFrames(TGIFImage& image);

struct DamageHandling {
    bool keepDamaged = false;  // --keep-damaged: write what decodes
    // Encode a kept damaged frame again from its picture, so that the GIF written
    // is sound (resave, gray); otherwise it is decoded again when written.
    bool encodeKept = false;
    // Frames taken out before (frame 0 when it failed while loading): the numbers
    // given to the user start here.
    int firstIndex = 0;
};

// Before anything is written: a damaged frame stops the command, so that a broken
// file is never passed on as a sound one. With keepDamaged, a frame that decoded
// (as far as its damage let it) is kept, a frame that did not is left out, and
// standard error names each one and what became of it. One frame at a time.
// Whether any frame was damaged.
bool CheckDamagedFrames(TGIFImage& image, const std::string& fileName, const DamageHandling& handling);

}  // namespace zelk::cli
