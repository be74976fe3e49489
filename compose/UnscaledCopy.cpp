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

// One row each: n pixels from in to out. A keyed row selects rather than branches
// (the key is scattered through a picture, a branch would mispredict) and always
// writes, which lets the compiler process several pixels at once.
void CopyRow32(uint32_t* __restrict out, const uint32_t* __restrict in, int n, bool keyed, uint32_t key) {
    if (keyed) {
        for (int i = 0; i < n; ++i) {
            const uint32_t p = in[i] & 0xFFFFFFu;
            out[i] = p == key ? out[i] : p;
        }
    } else {
        for (int i = 0; i < n; ++i) out[i] = in[i] & 0xFFFFFFu;
    }
}

void CopyRow8(uint32_t* __restrict out, const uint8_t* __restrict in, int n, const uint32_t* __restrict table,
              bool keyed, uint32_t key) {
    if (keyed) {
        for (int i = 0; i < n; ++i) {
            const uint32_t p = table[in[i]];
            out[i] = p == key ? out[i] : p;
        }
    } else {
        for (int i = 0; i < n; ++i) out[i] = table[in[i]];
    }
}

// first is the row's first column: it says which half of the first byte comes first.
void CopyRow4(uint32_t* __restrict out, const uint8_t* __restrict row, int first, int n,
              const uint32_t* __restrict table, bool keyed, uint32_t key) {
    for (int i = 0; i < n; ++i) {
        const int c = first + i;
        const uint32_t p = table[(c & 1) ? (row[c >> 1] & 0x0F) : (row[c >> 1] >> 4)];
        out[i] = keyed && p == key ? out[i] : p;
    }
}

}  // namespace

bool CopyUnscaled(HDC dc, int x, int y, const TSurface& source, TColor key) {
    if (dc == nullptr || dc->surface == nullptr) return false;
    TSurface& target = *dc->surface;
    const int bits = source.BitCount();
    if (target.BitCount() != 32 || target.DeviceMonochrome() || source.DeviceMonochrome()) return false;
    if (bits != 4 && bits != 8 && bits != 32) return false;
    // A surface drawn onto itself is read while written: the general blit copies it first.
    if (&source == &target) return false;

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

    const int n = to - from;
    for (int row = visible.Top - y; row < visible.Bottom - y; ++row) {
        const uint8_t* in = source.Row(row);
        uint32_t* out = reinterpret_cast<uint32_t*>(target.Row(y + row + origin.Y)) + x + from + origin.X;
        switch (bits) {
            case 8: CopyRow8(out, in + from, n, table.data(), keyed, deviceKey); break;
            case 4: CopyRow4(out, in, from, n, table.data(), keyed, deviceKey); break;
            default: CopyRow32(out, reinterpret_cast<const uint32_t*>(in) + from, n, keyed, deviceKey); break;
        }
    }
    return true;
}

}  // namespace zelk
