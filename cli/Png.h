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
// transparency on a colour). Raises Exception with the reason on failure.
std::unique_ptr<TBitmap> ReadPng(const std::string& fileName);
// Reads a PNG file with its transparency: alpha from the file's alpha channel or
// transparent colours, 255 where it has none.
TRgbaPicture ReadPngRgba(const std::string& fileName);
// Writes a bitmap as an 8-bit RGB PNG (replacing the file atomically).
void WritePng(const std::string& fileName, TBitmap& bitmap);
// Writes an 8-bit RGBA PNG (replacing the file atomically).
void WritePngRgba(const std::string& fileName, const TRgbaPicture& picture);

}  // namespace zelk::cli
