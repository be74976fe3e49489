// Pictures for the command-line tool: BMP or PNG files, told apart by content.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/Png.h"
#include "platform/base/Bitmap.h"

namespace zelk::cli {

// Reads a BMP or PNG picture. With transparent given, a PNG that has an alpha
// channel or a transparent colour fills it with one byte per pixel (top row
// first), 1 where the pixel is fully transparent; it stays empty otherwise.
// Raises Exception with the reason (the system's text for a file that cannot be
// opened).
std::unique_ptr<TBitmap> ReadPicture(const std::string& fileName, std::vector<uint8_t>* transparent = nullptr);
// Reads a BMP or PNG picture as the platform's colours into picture (whose
// pixels' memory is used again: pictures read one after another need no new
// pages); with keepTransparency, a PNG's fully transparent pixels become
// transparentPixel.
void ReadPictureColours(const std::string& fileName, bool keepTransparency, uint32_t transparentPixel,
                        TColourPicture& picture);

}  // namespace zelk::cli
