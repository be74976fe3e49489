#include "compose/UnscaledCopy.h"

#include <array>

namespace zelk {

namespace {

// Device pixels are B, G, R, X with X 0; colours are R, G, B from the low byte.
uint32_t DeviceOf(TColor rgb) {
    return static_cast<uint32_t>(GetBValue(rgb)) | (static_cast<uint32_t>(GetGValue(rgb)) << 8) |
           (static_cast<uint32_t>(GetRValue(rgb)) << 16);
}

// The device pixel of every colour index; indices beyond the table are black.
std::array<uint32_t, 256> DeviceTable(const TSurface& source) {
    std::array<uint32_t, 256> table{};
    const auto& entries = source.ColorTable();
    for (size_t i = 0; i < entries.size() && i < table.size(); ++i)
        table[i] = static_cast<uint32_t>(entries[i].rgbBlue) | (static_cast<uint32_t>(entries[i].rgbGreen) << 8) |
                   (static_cast<uint32_t>(entries[i].rgbRed) << 16);
    return table;
}

// One row: columns [from, to) of the source row into out (already at column from).
template <typename PixelAt>
void CopyRow(uint32_t* out, int from, int to, PixelAt pixelAt, bool keyed, uint32_t key) {
    if (keyed) {
        for (int x = from; x < to; ++x, ++out) {
            const uint32_t p = pixelAt(x);
            if (p != key) *out = p;
        }
    } else {
        for (int x = from; x < to; ++x, ++out) *out = pixelAt(x);
    }
}

}  // namespace

bool CopyUnscaled(HDC dc, int x, int y, const TSurface& source, TColor key) {
    if (dc == nullptr || dc->surface == nullptr) return false;
    TSurface& target = *dc->surface;
    const int bits = source.BitCount();
    if (target.BitCount() != 32 || target.DeviceMonochrome() || source.DeviceMonochrome()) return false;
    if (bits != 4 && bits != 8 && bits != 32) return false;

    // The part of the source that lands inside the clip region, in source columns
    // and rows.
    const TRect clip = GetClipBox(dc);
    TRect visible{x, y, x + source.Width(), y + source.Height()};
    if (!IntersectRect(visible, visible, clip)) return true;
    const TPoint origin = dc->state.viewportOrg;
    const int from = visible.Left - x, to = visible.Right - x;
    const bool keyed = key != clNone;
    const uint32_t deviceKey = keyed ? DeviceOf(key & 0xFFFFFF) : 0;
    const std::array<uint32_t, 256> table = bits <= 8 ? DeviceTable(source) : std::array<uint32_t, 256>{};

    for (int row = visible.Top - y; row < visible.Bottom - y; ++row) {
        const uint8_t* in = source.Row(row);
        uint32_t* out = reinterpret_cast<uint32_t*>(target.Row(y + row + origin.Y)) + x + from + origin.X;
        switch (bits) {
            case 8: CopyRow(out, from, to, [&](int c) { return table[in[c]]; }, keyed, deviceKey); break;
            case 4:
                CopyRow(out, from, to, [&](int c) { return table[(c & 1) ? (in[c >> 1] & 0x0F) : (in[c >> 1] >> 4)]; },
                        keyed, deviceKey);
                break;
            default:
                CopyRow(out, from, to, [&](int c) { return reinterpret_cast<const uint32_t*>(in)[c] & 0xFFFFFFu; },
                        keyed, deviceKey);
                break;
        }
    }
    return true;
}

}  // namespace zelk
