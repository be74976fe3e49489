// PNG files for the command-line tool: true-colour pictures in, composed frames out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Bitmap.h"

namespace zelk::cli {

// A picture with alpha: rows top-down, four bytes per pixel (red, green, blue, alpha).
struct TRgbaPicture {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;
    uint8_t* Row(int y) { return Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Width) * 4; }
    const uint8_t* Row(int y) const { return Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Width) * 4; }
};

// Reads a PNG file into a 32-bit bitmap (alpha is dropped: the GIF side keys
// transparency on a colour). With transparent given, a PNG with an alpha channel
// or a transparent colour fills it with one byte per pixel, top row first: 1
// where the pixel is fully transparent; otherwise it is left empty. Raises
// Exception with the reason on failure.
std::unique_ptr<TBitmap> ReadPng(const std::string& fileName, std::vector<uint8_t>* transparent = nullptr);
// Reads a PNG file with its transparency: alpha from the file's alpha channel or
// transparent colours, 255 where it has none.
TRgbaPicture ReadPngRgba(const std::string& fileName);
// A picture as the platform keeps colours (red in the low byte, the high byte 0),
// rows top-down.
struct TColourPicture {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;
};
// Reads a PNG file straight into the platform's colours, into picture (whose
// pixels' memory is used again); with keepTransparency, a fully transparent
// pixel becomes transparentPixel (a value with the high byte set).
void ReadPngColours(const std::string& fileName, bool keepTransparency, uint32_t transparentPixel,
                    TColourPicture& picture);
// Writes a bitmap as an 8-bit RGB PNG (replacing the file atomically); with
// transparent given (one byte per pixel, top row first), as RGBA whose pixels
// are fully transparent where it holds 1 and opaque elsewhere.
void WritePng(const std::string& fileName, TBitmap& bitmap, const std::vector<uint8_t>* transparent = nullptr);
// Writes an 8-bit RGBA PNG (replacing the file atomically).
void WritePngRgba(const std::string& fileName, const TRgbaPicture& picture);

}  // namespace zelk::cli
