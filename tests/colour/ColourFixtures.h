// Small 24-bit images for the colour-reduction tests, laid out as the methods see
// them: rows of blue, green, red padded to 4 bytes, the bottom row first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "colour/DibImage.h"
#include "colour/ZelkGraph.h"
#include "platform/base/Bitmap.h"

namespace zelk::test {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct RowImage {
    TBitmapInfoHeader header;
    std::vector<uint8_t> rows;  // 24-bit rows, large enough to take the 8-bit rows in place
    size_t Stride24() const { return ScanLineBytes(header.biWidth, 24); }
    size_t Stride8() const { return ScanLineBytes(header.biWidth, 8); }
};

// pixels in memory order: row 0 (the bottom of the picture) first, left to right.
inline RowImage MakeRowImage(int width, int height, const std::vector<Rgb>& pixels) {
    RowImage image;
    image.header.biSize = kBmpInfoHeaderSize;
    image.header.biWidth = width;
    image.header.biHeight = height;
    image.header.biPlanes = 1;
    image.header.biBitCount = 24;
    image.rows.assign(image.Stride24() * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb& c = pixels[static_cast<size_t>(y * width + x)];
            uint8_t* p = image.rows.data() + static_cast<size_t>(y) * image.Stride24() + 3 * x;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    return image;
}

// The indices of 8-bit rows of the given stride, in memory order without padding.
inline std::vector<int> IndexRows(const uint8_t* rows, int width, int height) {
    const size_t stride = ScanLineBytes(width, 8);
    std::vector<int> indices;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) indices.push_back(rows[static_cast<size_t>(y) * stride + x]);
    return indices;
}

// A fixed pseudo-random sequence, so the fixtures are the same on every machine.
struct TLcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;  // 24 bits
    }
};

inline Rgb ColourOf(const TRGBQuad& q) { return Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue}; }

using TPixelAt = std::function<uint32_t(int x, int y)>;  // 0xRRGGBB, y = 0 is the top row

// A 24-bit bitmap whose pixel (x, y) is pixelAt(x, y).
inline std::unique_ptr<TBitmap> Picture24(int width, int height, const TPixelAt& pixelAt) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(TPixelFormat::pf24bit);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const uint32_t c = pixelAt(x, y);
            row[3 * x] = static_cast<uint8_t>(c);
            row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
        }
    }
    return bitmap;
}

}  // namespace zelk::test
