// Inside the unit: the LZW decoder with a choice of row order, so a frame can be
// decoded straight into a top-down bitmap as well as into a bottom-up BMP raster.
#pragma once

#include "gif/ZelkGIF.h"

namespace zelk {

// DecodeLZW, with the raster's rows stored top-down when topDown is true.
void DecodeLZWRows(TStream& codeStream, int width, int height, int rasterBits, bool interlaced,
                   const TCodecProgressEvent& progress, bool& damaged, uint8_t* raster, bool topDown, uint8_t colorBits,
                   bool acceptDamaged);

}  // namespace zelk
