// zgif frames: the picture the animator shows for each frame, as PNG files.
#pragma once

#include <string>

#include "gif/ZelkGIF.h"

namespace zelk::cli {

// Composes every frame of image in playing order (each drawn over the ones before
// it by their disposal codes, as the animator does) and writes them as
// folder/frame-NNN.png with the key colour at alpha 0 and every other pixel opaque.
// The files are written into a temporary folder first and moved into place at the
// end, so a run that fails leaves nothing of its own behind. currentFile is set to
// the file being worked on (gifName while composing), for the error message.
void WriteComposedFrames(TGIFImage& image, const std::string& gifName, const std::string& folder,
                         std::string& currentFile);

}  // namespace zelk::cli
