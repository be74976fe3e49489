// The frame shown, saved as a PNG picture (Ctrl+S).
#pragma once

#include <QImage>
#include <string>

#include "platform/base/Bitmap.h"

namespace zelk {

// The picture as a PNG keeps it: the key colour (clNone: none) transparent,
// every other pixel opaque, as the animation shows over its window.
QImage ImageOfPicture(const TBitmap& picture, TColor key);

// Writes image as a PNG into fileName by way of a temporary file that replaces
// it at the end: a failed save leaves no half-written file and the old one whole.
// Raises an Exception in the window's words when it cannot.
void SavePng(const QImage& image, const std::string& fileName);

}  // namespace zelk
