// PNG files for the command-line tool: true-colour pictures in, composed frames out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Bitmap.h"

namespace zelk::cli {

// Reads a PNG file into a 32-bit bitmap (alpha is dropped: the GIF side keys
// transparency on a colour). With transparent given, a PNG with an alpha channel
// or a transparent colour fills it with one byte per pixel, top row first: 1
// where the pixel is fully transparent; otherwise it is left empty. Raises
// Exception with the reason on failure.
std::unique_ptr<TBitmap> ReadPng(const std::string& fileName, std::vector<uint8_t>* transparent = nullptr);
// Writes a bitmap as an 8-bit RGB PNG (replacing the file atomically); with
// transparent given (one byte per pixel, top row first), as RGBA whose pixels
// are fully transparent where it holds 1 and opaque elsewhere.
void WritePng(const std::string& fileName, TBitmap& bitmap, const std::vector<uint8_t>* transparent = nullptr);

}  // namespace zelk::cli
