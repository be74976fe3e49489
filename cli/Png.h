// PNG files for the command-line tool: true-colour pictures in, composed frames out.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Bitmap.h"

namespace zelk::cli {

// Reads a PNG file into a 32-bit bitmap (alpha is dropped: the GIF side keys
// transparency on a colour). Raises Exception with the reason on failure.
std::unique_ptr<TBitmap> ReadPng(const std::string& fileName);
// Writes a bitmap as an 8-bit RGB PNG (replacing the file atomically).
void WritePng(const std::string& fileName, TBitmap& bitmap);

}  // namespace zelk::cli
