// The composer's own copy of pixels at their own size onto the device form: the
// one drawing that every tick does, kept to a tight loop per row. It gives the
// pixels the general keyed and plain blits give at equal sizes; anything it does
// not cover (stretching, other formats, a monochrome or palette destination, a
// copy mode other than a plain copy) is left to them.
#pragma once

#include "platform/base/Bitmap.h"
#include "platform/base/Gdi.h"

namespace zelk {

// Copies source (4, 8 or 32 bits per pixel) at its own size to the context at
// logical (x, y), inside the context's clip region; a pixel whose colour is key (an
// RGB value) leaves the destination as it is, unless key is clNone. False, with
// nothing drawn, when the destination is not a 32-bit colour surface or source has
// another format.
bool CopyUnscaled(HDC dc, int x, int y, const TSurface& source, TColor key);

// CopyUnscaled of a palette source (1, 4 or 8 bits per pixel) keyed by index: a
// pixel holding transparentIndex leaves the destination as it is, every other pixel
// is drawn, whatever its colour. False, with nothing drawn, where CopyUnscaled would
// refuse or the source has no palette.
bool CopyUnscaledIndexed(HDC dc, int x, int y, const TSurface& source, int transparentIndex);

// CopyUnscaled of a picture in the device form whose X bytes are 0, as in every
// picture the composer and the buffered control paint: whole rows are copied as
// they are. False, with nothing drawn, where CopyUnscaled would refuse.
bool CopyDevicePicture(HDC dc, int x, int y, const TSurface& picture);

}  // namespace zelk
