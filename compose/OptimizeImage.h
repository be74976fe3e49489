// A GIF image optimised without changing what it shows: its frames composed into
// the pictures a viewer shows, then written again by the animation optimiser.
#pragma once

#include "gif/AnimationOptimizer.h"
#include "gif/ZelkGIF.h"

namespace zelk {

// The picture of the logical screen while each frame is shown, as the GIF format
// composes it: a frame's transparent index leaves what is under it (other indices
// are drawn, whatever their colour), disposal 2 clears
// its rectangle, 3 puts back what was under it, other codes keep it. Decodes
// every frame (and drops each picture once read); decoding errors pass on.
TAnimationPictures ComposedPictures(TGIFImage& image);

// Rewrites image's frames as the optimiser makes them: the same pictures (exactly,
// or within options.Lossy), delays, loop settings and comments; true when it did.
// The last frame is cleared before the loop starts again when it was before
// (options.ClearBeforeLoop plays no part).
// An image without frames, with a frame reaching outside the logical screen (some
// viewers show that part), or whose first frame has no key colour while some
// picture leaves the background showing, is left as it is (what shows there
// depends on every frame's key colour, which new frames would change).
bool OptimizeImage(TGIFImage& image, const TOptimizeOptions& options);

}  // namespace zelk
